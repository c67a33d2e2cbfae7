/*
 * Exercises members, subscribers and their server counterparts through two managers joined by a
 * Pair, with side 0 as the client and side 1 as the server. Listeners on both sides write every
 * callback they handle as a line of text, and the tests compare these logs, the object states and
 * the number of matching documents on the wire. A typical run creates a member, sends the join,
 * pumps, accepts on side 1, pumps again and ends with a leave; effects on the other side are
 * checked only after a Pump. Other tests bypass the transport and give hand-written commands to
 * one manager through Answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmcp/cmcppair.h"
#include "cmcp/cmcproster.h"
#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/cmcp/plugin/jexcmcpconference.h"
#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/cmcp/plugin/jexcmcpservermember.h"
#include "jex/cmcp/plugin/jexcmcpserversubscriber.h"
#include "jex/os/jextime.h"
#include "jex/signaling/jexsignalingconversions.h"

namespace {

using cmcptest::Pair;

// These are macros so that they can stand between string literals, which the compiler joins into
// one; a constant could not be used that way.
#define NS "http://xml.zelkaclient.invalid/ns/JexCmcp.xsd"
#define PROTOCOL_NS "http://xml.zelkaclient.invalid/ns/JexProtocol.xsd"

// ---------------------------------------------------------------------------
// Recording listeners

// The member's events as text, in delivery order.
struct MemberEvents {
  // Must remain the first member, because Self casts the listener pointer directly to
  // MemberEvents.
  JexCmcpMemberListener base{&kOps};
  std::vector<std::string> seen;
  bool leaveOnJoin = false;  // leave from inside an accepted join's result

  static MemberEvents* Self(JexCmcpMemberListener* l) { return reinterpret_cast<MemberEvents*>(l); }
  static void JoinResult(JexCmcpMemberListener* l, JexCmcpMember* m, uint32_t r) {
    Self(l)->seen.push_back("join " + std::to_string(r));
    // Calls back into the member while it is still delivering its join result. The outcome is
    // logged after the join line, so a leave taken from here reads "join 0", "leaving".
    if (r == 0 && Self(l)->leaveOnJoin)
      Self(l)->seen.push_back(JexCmcpMemberLeave(m) ? "leaving" : "leave refused");
  }
  static void Left(JexCmcpMemberListener* l, JexCmcpMember*, bool clean) {
    Self(l)->seen.push_back(clean ? "left clean" : "left unclean");
  }
  static void Ended(JexCmcpMemberListener* l, JexCmcpMember*, uint32_t r) {
    Self(l)->seen.push_back("ended " + std::to_string(r));
  }
  static void Roster(JexCmcpMemberListener* l, JexCmcpMember*,
                     const JexVector<JexRosterMember>* v) {
    // Ids are joined by commas, so a roster of two reads "roster a,b".
    Self(l)->seen.push_back("roster " + CmcpRosterIds(v));
  }
  static void RosterChange(JexCmcpMemberListener* l, JexCmcpMember*,
                           const JexVector<JexRosterMember>* joined,
                           const JexVector<JexRosterMember>* updated,
                           const JexVector<JexRosterMember>* left) {
    // A list without entries leaves just its sign: a change with nobody joined, a and b updated
    // and a gone reads "roster change + ~a,b -a".
    Self(l)->seen.push_back("roster change +" + CmcpRosterIds(joined) + " ~" +
                            CmcpRosterIds(updated) + " -" + CmcpRosterIds(left));
  }
  static void Selected(JexCmcpMemberListener* l, JexCmcpMember*, const JexString* ids,
                       JexSizeT count) {
    std::string s = "selected";
    for (JexSizeT i = 0; i < count; ++i) s += std::string(" ") + JexStringGetCStr(&ids[i]);
    Self(l)->seen.push_back(s);
  }
  static void Generic(JexCmcpMemberListener* l, JexCmcpMember*, const char* s, const char*,
                      const char* p, const char* c) {
    // The source may be null and is then logged as "-"; the fourth argument is not recorded at
    // all.
    Self(l)->seen.push_back(std::string("data ") + (s ? s : "-") + " " + p + " " + c);
  }
  static constexpr JexCmcpMemberListenerOps kOps = {.onJoinResult = &JoinResult,
                                                    .onLeft = &Left,
                                                    .onEnded = &Ended,
                                                    .onRoster = &Roster,
                                                    .onRosterChange = &RosterChange,
                                                    .onSelectedParticipants = &Selected,
                                                    .onGenericData = &Generic};
};

// A roster list for the notify calls.
struct RosterList {
  // Owned by this struct: constructed before it is filled and destructed with it, so the list has
  // to stay in scope for the notify calls that are given its address.
  JexVector<JexRosterMember> v;
  explicit RosterList(const std::vector<std::string>& ids) {
    JexVectorRosterMemberConstructDefault(&v, JexAllocatorGetDefault());
    CmcpFillRoster(ids, &v);
  }
  ~RosterList() { JexVectorRosterMemberDestruct(&v); }
};

// The application side of the server: decides joins and records the
// handler calls.
struct Server {
  // Has to come first, as Of casts a join listener pointer without any adjustment. The handler
  // below lies further in and needs its own conversion.
  JexCmcpJoinListener listener{&kJoinOps};
  JexCmcpServerMemberHandler handler{&kHandlerOps, {}};
  uint32_t reason = 0;         // the join listener's answer
  bool acceptInside = false;   // Accept from inside OnJoin
  uint32_t showResult = 0;
  // Read again on every getRoster call, so a test may change it between subscriptions.
  std::vector<std::string> roster = {"a"};  // ids of the current roster
  JexCmcpServerMember* member = nullptr;  // the last one joined (with a reference)
  std::vector<std::string> seen;

  // The handler is a part of this struct and not a heap object, yet it is reference counted. Its
  // destroy function does nothing, so a count reaching zero frees no memory that the struct owns.
  Server() { JexRefCountConstruct(&handler.ref, &NoDestroy); }
  ~Server() {
    if (member != nullptr) JexCmcpServerMemberRelease(member);
  }
  static void NoDestroy(JexRefCount*) {}
  static Server* Of(JexCmcpJoinListener* l) { return reinterpret_cast<Server*>(l); }
  static Server* Of(JexCmcpServerMemberHandler* h) {
    // Steps back from the handler to the start of the enclosing Server by the handler's offset; a
    // plain cast would be wrong for a member that is not first.
    return reinterpret_cast<Server*>(reinterpret_cast<char*>(h) - offsetof(Server, handler));
  }
  static uint32_t OnJoin(JexCmcpJoinListener* l, JexCmcpServerMember* m, const char* conference,
                         JexCmcpServerMemberHandler** out) {
    Server* s = Of(l);
    s->seen.push_back(std::string("join ") + conference);
    // With several joins only the last member is kept. The reference is taken before the answer is
    // decided, so tests can look at the state of a refused member too.
    if (s->member != nullptr) JexCmcpServerMemberRelease(s->member);
    s->member = m;
    JexCmcpServerMemberAddRef(m);
    // Accepts while the join is still being handled, that is before its reply exists. Most tests
    // that only need an accepted member use this to save a pump.
    if (s->acceptInside) {
      EXPECT_TRUE(JexCmcpServerMemberAccept(m));
    }
    // Only an accepted join hands out the handler, together with a reference for the receiver. For
    // another reason the output is left untouched and no handler callbacks can follow through it.
    if (s->reason == 0) {
      JexRefCountAddRef(&s->handler.ref);
      *out = &s->handler;
    }
    return s->reason;
  }
  static void Terminated(JexCmcpServerMemberHandler* h, JexCmcpServerMember*, uint32_t r) {
    // Logs the name of the end reason and not its number, as in "terminated Left".
    Of(h)->seen.push_back(std::string("terminated ") + JexCmcpEndReasonGetName(r));
  }
  static void Left(JexCmcpServerMemberHandler* h, JexCmcpServerMember*) {
    Of(h)->seen.push_back("left");
  }
  static void Update(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m) {
    Of(h)->seen.push_back(std::string("update recording=") +
                          (JexCmcpServerMemberGetRecording(m) ? "1" : "0") +
                          " hidden=" + (JexCmcpServerMemberGetHidden(m) ? "1" : "0"));
  }
  static uint32_t Show(JexCmcpServerMemberHandler* h, JexCmcpServerMember*, const JexSharedPtr*,
                       const JexSharedPtr* params) {
    // Starts with no flags, so a show without parameters, whether the pointer or the shared
    // pointer is null, falls into the plain "show" line.
    JexShowParameters shown{};
    if (params != nullptr && !JexSharedPtrIsNull(params))
      JexShowParametersFromProtocol(&shown, params, JexAllocatorGetDefault());
    // Only the window size flag decides the format. With it set, 160, 90 and 15 give "show 160x90
    // 15 fps"; a frame rate without a size would be logged as plain "show".
    if ((shown.flags & JEX_SHOWPARAMETERS_WindowSize) == 0)
      Of(h)->seen.push_back("show");
    else
      Of(h)->seen.push_back("show " + std::to_string(shown.width) + "x" +
                            std::to_string(shown.height) + " " +
                            std::to_string(shown.frameRate) + " fps");
    // The answer is scripted separately from the log, so a refused show is recorded as well.
    return Of(h)->showResult;
  }
  static uint32_t Hide(JexCmcpServerMemberHandler* h, JexCmcpServerMember*, const JexSharedPtr*) {
    Of(h)->seen.push_back("hide");
    return 0;
  }
  static bool Roster(JexCmcpServerMemberHandler* h, JexCmcpServerMember*,
                     JexVector<JexRosterMember>* out) {
    // Supplies the current roster when a subscription to it starts; this is where the first
    // "roster a" event of a member comes from.
    return CmcpFillRoster(Of(h)->roster, out);
  }
  static void Generic(JexCmcpServerMemberHandler* h, JexCmcpServerMember*, const char* s,
                      const char*, const char* p, const char* c) {
    Of(h)->seen.push_back(std::string("data ") + (s ? s : "-") + " " + p + " " + c);
  }
  static bool Generations(JexCmcpServerMemberHandler* h, JexCmcpServerMember*,
                          const JexCmcpGenerationEntry* entries, JexSizeT count) {
    std::string e = "generations";
    // Lists the ids of the entries that are on, but counts every entry given. One changed entry
    // reads "generations 3 of 1", a full table with the same one on "generations 3 of 96".
    for (JexSizeT i = 0; i < count; ++i)
      if (entries[i].on) e += " " + std::to_string(entries[i].id);
    e += " of " + std::to_string(count);
    Of(h)->seen.push_back(e);
    return true;
  }
  static void AudioCount(JexCmcpServerMemberHandler* h, JexCmcpServerMember*, uint32_t n) {
    Of(h)->seen.push_back("audio " + std::to_string(n));
  }
  static void SelfView(JexCmcpServerMemberHandler* h, JexCmcpServerMember*, uint32_t v) {
    Of(h)->seen.push_back("self view " + std::to_string(v));
  }
  static void DynamicView(JexCmcpServerMemberHandler* h, JexCmcpServerMember*, bool v) {
    Of(h)->seen.push_back(std::string("dynamic view ") + (v ? "1" : "0"));
  }
  static void Blocks(JexCmcpServerMemberHandler* h, JexCmcpServerMember*,
                     const JexVector<JexString>* on, const JexVector<JexString>* off) {
    // Ids switched on come first with a plus, then those switched off with a minus; two empty
    // lists leave just "blocks".
    std::string e = "blocks";
    for (const JexString* s = on->begin; s != on->end; ++s) e += std::string(" +") + s->text;
    for (const JexString* s = off->begin; s != off->end; ++s) e += std::string(" -") + s->text;
    Of(h)->seen.push_back(e);
  }
  static constexpr JexCmcpJoinListenerOps kJoinOps = {.onJoin = &OnJoin};
  // Callbacks not named here are null. The handler therefore offers no selected participants,
  // which is why the member's second subscription gets no first notification.
  static constexpr JexCmcpServerMemberHandlerOps kHandlerOps = {.onTerminated = &Terminated,
                                                                .onLeft = &Left,
                                                                .onUpdate = &Update,
                                                                .onShow = &Show,
                                                                .onGenerations = &Generations,
                                                                .onAudioCount = &AudioCount,
                                                                .onHide = &Hide,
                                                                .onSelfViewPolicy = &SelfView,
                                                                .onDynamicViewPolicy = &DynamicView,
                                                                .onBlocks = &Blocks,
                                                                .getRoster = &Roster,
                                                                .onGenericData = &Generic};
};

// Shares one initialised plug-in among its tests. Managers, connections and logs belong to each
// test's own Pair and locals.
class CmcpManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCmcpPlugInInitialize()); }
  static void TearDownTestSuite() { JexCmcpPlugInUninitialize(); }

  // A member of side 0 for conference c1, joined through the pair.
  JexCmcpMember* Join(Pair& p, MemberEvents& events, const char* mesh = nullptr) {
    // Returns once the join is sent, not answered: the caller still has to pump. The caller also
    // owns the returned reference and must keep the events alive while the member can report to
    // them.
    JexCmcpMember* m = JexCmcpManagerCreateMember(p.Manager(0), "ep@client", "c1", mesh, 0,
                                                  "s1", p.Connection(0));
    // An EXPECT with an if, since the ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_NE(m, nullptr);
    if (m != nullptr) {
      EXPECT_TRUE(JexCmcpMemberJoin(m, &events.base));
    }
    return m;
  }
};

// Parses a commands element of the given text and lets the manager answer
// it; the replies element as written, or "" for none.
std::string Answer(Pair& p, int side, const std::string& commands) {
  // The request around the commands is fixed, so a test writes only the commands element,
  // including its version and atomic attributes.
  std::string text = "<packet xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"2\">"
                     "<request transactionId=\"1\">" + commands + "</request></packet>";
  JexSharedPtr received, replies;
  // Unreadable text gives a string without any result code, so a slip in a test's XML fails its
  // searches instead of passing for an unanswered batch.
  if (!cmcptest::ReadPacket(text, true, &received)) return "no commands";
  bool answered = JexCmcpManagerProcessCommands(p.Manager(side), p.Connection(side), &received,
                                                &replies) != nullptr;
  // The received commands are dropped on both paths, but the replies are written and destructed
  // only if the manager produced some.
  JexSharedPtrDestruct(&received);
  if (!answered) return "";
  std::string s = cmcptest::WriteResponse(&replies, 1);
  JexCmcpRepliesDestruct(&replies);
  return s;
}

// The ids are inserted as XML. Local is the sender's own dialog id and remote the receiver's:
// local 7 with remote 1 addresses object 1 of the answering manager, on behalf of the sender's
// dialog 7.
std::string Command(const std::string& ids, const std::string& body) {
  return "<command><dialogId xmlns=\"" PROTOCOL_NS "\">" + ids + "</dialogId>" + body +
         "</command>";
}

// Continues one character after each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// The manager on its own

TEST_F(CmcpManager, DialogIdsCountAcrossObjectKinds) {
  Pair p;
  MemberEvents events;
  // The member takes 1, its two subscriptions 2 and 3; a subscriber 4.
  JexCmcpMember* m = JexCmcpManagerCreateMember(p.Manager(0), "n", "c1", nullptr, 0, nullptr,
                                                p.Connection(0));
  ASSERT_NE(m, nullptr);
  // Ids come from one counter per manager, starting at 1, whatever kind of object asks. Several
  // tests below depend on this when they write remote ids by hand.
  EXPECT_EQ(m->dialog.localId, 1u);
  EXPECT_EQ(m->subscriptions[0]->dialog.localId, 2u);
  EXPECT_EQ(m->subscriptions[1]->dialog.localId, 3u);
  EXPECT_EQ(m->subscriptions[2], nullptr);
  JexCmcpSubscriber* s = JexCmcpManagerCreateSubscriber(p.Manager(0), nullptr, "presence",
                                                        nullptr, nullptr, p.Connection(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->dialog.localId, 4u);
  // Destroy ends the subscription and Release gives back the test's reference; both are needed.
  // Objects that have already ended by themselves are only released in the tests below, and Close
  // plays the part of Destroy for members.
  JexCmcpSubscriberDestroy(s);
  JexCmcpSubscriberRelease(s);
  JexCmcpMemberClose(m);
  JexCmcpMemberRelease(m);
}

TEST_F(CmcpManager, OldVersionGetsOnlyAVersionMismatch) {
  Pair p;
  // The batch holds a command that would normally be answered, so the missing reply shows that the
  // version is checked before any command is looked at.
  std::string r = Answer(p, 1, "<commands version=\"4\"><from>x</from>" +
                                   Command("<local>1</local>", "<cAcc/>") + "</commands>");
  EXPECT_NE(r.find("verMis"), std::string::npos) << r;
  EXPECT_NE(r.find("id=\"CMCP\""), std::string::npos) << r;
  EXPECT_NE(r.find("currentVersion=\"5\""), std::string::npos) << r;
  EXPECT_EQ(r.find("<reply"), std::string::npos) << r;
}

// Answers in table form: each case a batch and the result codes expected.
TEST_F(CmcpManager, RoutesAndAnswersByDialogIds) {
  // The first, second and last cases name no dialog that exists and get 404. The join and the
  // create are allowed to open a dialog, but nobody listens for them on a fresh pair, so they get
  // 501.
  struct Case {
    const char* name;
    std::string commands;
    std::vector<std::string> results;
  } cases[] = {
      {"leave without our id", Command("<local>5</local>", "<cLeave><conference>c</conference></cLeave>"),
       {"404"}},
      {"unknown local id", Command("<local>5</local><remote>77</remote>", "<cAcc/>"), {"404"}},
      {"join without a listener", Command("<local>5</local>", "<cJoin><conference>c</conference></cJoin>"),
       {"501"}},
      {"create without a listener", Command("<local>5</local>", "<cCreate><name>n</name></cCreate>"),
       {"501"}},
      {"notify without a dialog", Command("<local>5</local>", "<noti><rsrc>r</rsrc><pkg>p</pkg><evt>e</evt><et>t</et></noti>"),
       {"404"}},
  };
  for (const Case& c : cases) {
    Pair p;
    std::string r = Answer(p, 1, "<commands version=\"5\"><from>x</from>" + c.commands +
                                     "</commands>");
    // Compares the number of replies as well as the codes, so a surplus reply fails the case.
    EXPECT_EQ(Occurrences(r, "<reply "), (int)c.results.size()) << c.name << r;
    for (const std::string& code : c.results)
      EXPECT_NE(r.find("result=\"" + code + "\""), std::string::npos) << c.name << r;
  }
}

TEST_F(CmcpManager, AtomicBatchStopsAtTheFirstFailure) {
  struct Case {
    const char* atomic;
    // The batch is a good join, an accept that names no dialog here, and another good join. With
    // atomic 2 or 3 the failing command is still answered but nothing after it, which makes two
    // replies; with 0 or 1 processing goes on and makes three.
    int replies;
  } cases[] = {{"2", 2}, {"3", 2}, {"1", 3}, {"0", 3}};
  for (const Case& c : cases) {
    Pair p;
    Server s;
    JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
    std::string join = Command("<local>9</local>", "<cJoin><conference>c</conference></cJoin>");
    std::string bad = Command("<local>9</local>", "<cAcc/>");
    std::string r = Answer(p, 1, std::string("<commands atomic=\"") + c.atomic +
                                     "\" version=\"5\"><from>x</from>" + join + bad +
                                     Command("<local>10</local>",
                                             "<cJoin><conference>d</conference></cJoin>") +
                                     "</commands>");
    EXPECT_EQ(Occurrences(r, "<reply "), c.replies) << c.atomic << r;
  }
}

TEST_F(CmcpManager, ADialogNamedWithAnotherSenderIdIsUnknown) {
  Pair p;
  Server s;
  JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
  // The join from dialog 7 makes server member 1; a command naming it from
  // dialog 8 is not its peer's.
  std::string r = Answer(p, 1, "<commands version=\"5\"><from>x</from>" +
                                   Command("<local>7</local>", "<cJoin><conference>c</conference></cJoin>") +
                                   Command("<local>8</local><remote>1</remote>", "<cUpd/>") +
                                   Command("<local>7</local><remote>1</remote>", "<cJoin><conference>c</conference></cJoin>") +
                                   "</commands>");
  EXPECT_NE(r.find("result=\"200\""), std::string::npos) << r;
  EXPECT_NE(r.find("result=\"404\""), std::string::npos) << r;
  // The repeated join reaches the member, which is past New.
  EXPECT_NE(r.find("result=\"407\""), std::string::npos) << r;
  // The second join of dialog 7 is refused by the member itself, so the application is asked only
  // once.
  EXPECT_EQ(s.seen, (std::vector<std::string>{"join c"}));
}

TEST_F(CmcpManager, FindsServerMembersByPeerAndConference) {
  Pair p;
  Server s;
  JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
  Answer(p, 1, "<commands version=\"5\"><from>x</from>" +
                   Command("<local>7</local>", "<cJoin><conference>c</conference></cJoin>") +
                   Command("<local>8</local>", "<cJoin><conference>d</conference></cJoin>") +
                   "</commands>");
  // The name under which side 1 knows the other end. Both parts have to match: the last two
  // lookups get one right and the other wrong, and find nothing.
  const char* peer = p.conns[1].peer.c_str();
  for (const char* conference : {"c", "d"}) {
    // A successful lookup returns a reference that the caller must release. Member c is found
    // although the listener gave its own reference back when d joined, so the manager keeps its
    // members by itself.
    JexCmcpServerMember* m = JexCmcpManagerFindServerMember(p.Manager(1), peer, conference);
    ASSERT_NE(m, nullptr) << conference;
    EXPECT_TRUE(JexCmcpServerMemberHasConference_(m, conference));
    JexCmcpServerMemberRelease(m);
  }
  EXPECT_EQ(JexCmcpManagerFindServerMember(p.Manager(1), peer, "e"), nullptr);
  EXPECT_EQ(JexCmcpManagerFindServerMember(p.Manager(1), "other", "c"), nullptr);
}

// ---------------------------------------------------------------------------
// Back to back: member against server member

TEST_F(CmcpManager, JoinAcceptSubscribeNotifyAndLeave) {
  // Follows a member through its whole life and checks both logs at the end of each stage. Later
  // expectations build on earlier ones, since the logs are never cleared.
  Pair p;
  Server s;
  MemberEvents events;
  JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
  JexCmcpMember* m = Join(p, events);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(JexCmcpMemberJoin(m, &events.base));  // only once
  p.Pump();
  // The reply to the join moves the member to Joined without an event. The "join 0" line comes
  // only with the accept, after the server has left WaitAccept.
  EXPECT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Joined);
  ASSERT_NE(s.member, nullptr);
  EXPECT_EQ(JexCmcpServerMemberGetState(s.member), JEX_CMCPSERVERMEMBERSTATE_WaitAccept);
  ASSERT_TRUE(JexCmcpServerMemberAccept(s.member));
  p.Pump();
  EXPECT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Accepted);
  // The roster subscription got the current roster at once; the selected
  // one got nothing (the handler has none).
  EXPECT_EQ(events.seen, (std::vector<std::string>{"join 0", "roster a"}));
  EXPECT_EQ(JexCmcpSubscriberGetState(m->subscriptions[0]), JEX_CMCPSUBSCRIBERSTATE_Active);
  // A changed roster goes out; the same again is suppressed; a change list
  // arrives as a change.
  RosterList two({"a", "b"}), gone({"a"}), none({});
  EXPECT_TRUE(JexCmcpServerMemberNotifyRoster(s.member, &two.v));
  EXPECT_TRUE(JexCmcpServerMemberNotifyRoster(s.member, &two.v));
  EXPECT_TRUE(JexCmcpServerMemberNotifyRoster(s.member, &none.v));  // sends nothing
  EXPECT_TRUE(JexCmcpServerMemberNotifyRosterChange(s.member, nullptr, &two.v, &gone.v));
  p.Pump();
  // The three are the first roster a, the roster a,b and the change. The repeated roster and the
  // empty one return true but put nothing on the wire.
  EXPECT_EQ(p.Count("dummyEtag"), 3);
  // Update, show and generic data in both directions.
  JexConferenceUpdateFlags flags{};
  // A flag counts only together with its has field. Hidden is not marked as present, and the
  // server's view of it stays 0.
  flags.recording = true, flags.hasRecording = true;
  EXPECT_TRUE(JexCmcpMemberUpdate(m, &flags));
  EXPECT_TRUE(JexCmcpMemberShowSource(m, "cam1"));
  // A show with the size and frame rate it is shown at carries them.
  JexShowParameters small{};
  // The flags say which fields are filled in; the size and the frame rate each have their own.
  small.flags = JEX_SHOWPARAMETERS_WindowSize | JEX_SHOWPARAMETERS_FrameRate;
  small.width = 160, small.height = 90, small.frameRate = 15;
  JexSharedPtr params;
  ASSERT_NE(JexShowParametersToProtocol(&params, &small, JexAllocatorGetDefault()), nullptr);
  EXPECT_TRUE(JexCmcpMemberShowSource(m, "cam1", &params));
  // Can be dropped before the pump, because the show has already been sent with its parameters;
  // the server still logs 160x90.
  JexSharedPtrDestruct(&params);
  // Reaches the server's handler as a hide, the counterpart of the two shows before it.
  EXPECT_TRUE(JexCmcpMemberSetSourceAuto(m, "cam1"));
  // Without a source the member's data arrives under the name it was created with, "ep@client".
  // The server passes "router" explicitly, and the member sees exactly that.
  EXPECT_TRUE(JexCmcpMemberSendGenericData(m, nullptr, nullptr, "chat", "hi"));
  EXPECT_TRUE(JexCmcpServerMemberSendGenericData(s.member, "router", nullptr, "chat", "yo"));
  p.Pump();
  EXPECT_EQ(s.seen, (std::vector<std::string>{"join c1", "update recording=1 hidden=0", "show",
                                              "show 160x90 15 fps", "hide",
                                              "data ep@client chat hi"}));
  // Leave: both subscriptions end, then the leave's reply.
  ASSERT_TRUE(JexCmcpMemberLeave(m));
  p.Pump();
  EXPECT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Ended);
  EXPECT_EQ(events.seen,
            (std::vector<std::string>{"join 0", "roster a", "roster a,b", "roster change + ~a,b -a",
                                      "data router chat yo", "left clean"}));
  // A leave started by the member ends the server side through onTerminated, with Left as the
  // reason; onLeft is kept for leaves started by the server.
  EXPECT_EQ(JexCmcpServerMemberGetState(s.member), JEX_CMCPSERVERMEMBERSTATE_Terminated);
  EXPECT_EQ(s.seen.back(), "terminated Left");
  // An ended server subscriber sends nothing more.
  int notifies = p.Count("dummyEtag");
  EXPECT_FALSE(JexCmcpServerMemberNotifyRoster(s.member, &two.v));
  p.Pump();
  EXPECT_EQ(p.Count("dummyEtag"), notifies);
  JexCmcpMemberRelease(m);
}

TEST_F(CmcpManager, AcceptInsideTheJoinListenerAcceptsOnce) {
  // The accept is requested before the join has its reply. One accept must go out, neither lost
  // nor sent again when the reply follows, and the member must still see the join succeed.
  Pair p;
  Server s;
  s.acceptInside = true;
  MemberEvents events;
  JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
  JexCmcpMember* m = Join(p, events);
  p.Pump();
  EXPECT_EQ(p.Count("<cAcc"), 1);
  EXPECT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Accepted);
  EXPECT_EQ(events.seen.front(), "join 0");
  // The member is still in the conference here, so it is closed before the reference is dropped.
  JexCmcpMemberClose(m);
  JexCmcpMemberRelease(m);
}

TEST_F(CmcpManager, RefusalsAndRejectsGiveTheirJoinResults) {
  // Each row follows one answer to the wire code and on to the member's event: 7 becomes 465 and
  // "join 7", 5 becomes 403 and "join 3". The 42 has no code of its own and ends as 500 and "join
  // 10". A rejection after the join was taken gives the same "join 3" as the 403.
  struct Case {
    uint32_t reason;  // join listener's answer; 100 = rejected after WaitAccept
    const char* code;
    std::string result;
  } cases[] = {{7, "465", "join 7"}, {5, "403", "join 3"}, {4, "460", "join 4"},
               {42, "500", "join 10"}, {100, nullptr, "join 3"}};
  for (const Case& c : cases) {
    Pair p;
    Server s;
    // The marker 100 never reaches the listener: the join is first taken with 0 and rejected
    // afterwards by the test.
    s.reason = c.reason == 100 ? 0 : c.reason;
    MemberEvents events;
    JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
    JexCmcpMember* m = Join(p, events);
    p.Pump();
    if (c.reason == 100) {
      EXPECT_TRUE(JexCmcpServerMemberReject(s.member));
      p.Pump();
      EXPECT_EQ(p.Count("<cRej"), 1);
    } else {
      EXPECT_EQ(p.Count(std::string("result=\"") + c.code + "\""), 1) << c.reason;
    }
    EXPECT_EQ(events.seen, (std::vector<std::string>{c.result})) << c.reason;
    EXPECT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Ended);
    // Refused at once or rejected later, the server member ends in the same state.
    EXPECT_EQ(JexCmcpServerMemberGetState(s.member), JEX_CMCPSERVERMEMBERSTATE_Terminated);
    JexCmcpMemberRelease(m);
  }
}

TEST_F(CmcpManager, ServerLeaveEndsTheMemberWithItsReason) {
  // The reasons 0, 1 and 3 go out as 901 plus the reason, while 9 goes out as 900. The member
  // turns the code into a number of its own: 901 is reported as "ended 4", 904 as "ended 3".
  struct Case {
    uint32_t leave;
    std::string code, event;
  } cases[] = {{0, "901", "ended 4"}, {1, "902", "ended 5"}, {3, "904", "ended 3"},
               {9, "900", "ended 2"}};
  for (const Case& c : cases) {
    Pair p;
    Server s;
    s.acceptInside = true;
    MemberEvents events;
    JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
    JexCmcpMember* m = Join(p, events);
    p.Pump();
    ASSERT_TRUE(JexCmcpServerMemberLeave(s.member, c.leave));
    p.Pump();
    EXPECT_EQ(p.Count("<rsn>" + c.code + "</rsn>"), 1) << c.leave;
    EXPECT_EQ(events.seen.back(), c.event);
    // The server asked for this leave, so its handler hears onLeft and not onTerminated.
    EXPECT_EQ(s.seen.back(), "left");
    EXPECT_EQ(JexCmcpServerMemberGetState(s.member), JEX_CMCPSERVERMEMBERSTATE_Terminated);
    JexCmcpMemberRelease(m);
  }
}

TEST_F(CmcpManager, LeaveBeforeThePeersDecisionEndsWithALeftEvent) {
  Pair p;
  Server s;
  MemberEvents events;
  JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
  JexCmcpMember* m = Join(p, events);
  p.Pump();
  // The join is answered but not decided, so the member has not reported a join result. The log
  // therefore holds nothing but the leave, without a "join" line before it.
  ASSERT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Joined);
  EXPECT_TRUE(JexCmcpMemberLeave(m));
  p.Pump();
  EXPECT_EQ(p.Count("<cUnsub"), 0);  // nothing was subscribed
  EXPECT_EQ(events.seen, (std::vector<std::string>{"left clean"}));
  EXPECT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Ended);
  EXPECT_EQ(s.seen.back(), "terminated Left");
  JexCmcpMemberRelease(m);
}

// Left right after the accept, before any subscription started: the
// subscriptions never start, the leave still reaches the conference.
TEST_F(CmcpManager, LeaveRightAfterTheAcceptStillSendsTheLeave) {
  Pair p;
  Server s;
  MemberEvents events;
  // The listener calls Leave from inside the join result, which is the last moment before the
  // subscriptions would start.
  events.leaveOnJoin = true;
  JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
  JexCmcpMember* m = Join(p, events);
  p.Pump();
  ASSERT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Joined);
  ASSERT_TRUE(JexCmcpServerMemberAccept(s.member));
  p.Pump();
  // No subscribe may appear at all; one sent and then withdrawn would fail here.
  EXPECT_EQ(p.Count("<sub>"), 0);
  EXPECT_EQ(p.Count("<cLeave"), 1);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"join 0", "leaving", "left clean"}));
  EXPECT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Ended);
  EXPECT_EQ(s.seen.back(), "terminated Left");
  EXPECT_EQ(JexCmcpServerMemberGetState(s.member), JEX_CMCPSERVERMEMBERSTATE_Terminated);
  JexCmcpMemberRelease(m);
}

TEST_F(CmcpManager, LeaveWhileJoiningLeavesAfterTheJoinReply) {
  Pair p;
  Server s;
  MemberEvents events;
  JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
  JexCmcpMember* m = Join(p, events);
  // The join has been sent but not answered, so the leave is accepted and only noted as
  // LeavePending. It goes out once the reply is in, and the join's success is never reported.
  EXPECT_TRUE(JexCmcpMemberLeave(m));
  EXPECT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_LeavePending);
  p.Pump();
  EXPECT_EQ(p.Count("<cLeave"), 1);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"left clean"}));
  JexCmcpMemberRelease(m);
}

TEST_F(CmcpManager, LostJoinTimesOut) {
  Pair p;
  Server s;
  MemberEvents events;
  JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
  // Set before Join, because the join is the message to be lost. The server's listener never hears
  // of it, and the member ends with result 1.
  p.lose[0] = 1;
  JexCmcpMember* m = Join(p, events);
  p.Pump();
  EXPECT_EQ(events.seen, (std::vector<std::string>{"join 1"}));
  EXPECT_EQ(s.member, nullptr);
  JexCmcpMemberRelease(m);
}

TEST_F(CmcpManager, FailedAcceptExchangeEndsTheServerMember) {
  Pair p;
  Server s;
  MemberEvents events;
  JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
  JexCmcpMember* m = Join(p, events);
  p.Pump();
  JexCmcpMemberClose(m);  // the member's dialog is gone: the accept gets 404
  // Returns true, since the accept itself can be sent. The end comes with the reply, as if the
  // member had left.
  ASSERT_TRUE(JexCmcpServerMemberAccept(s.member));
  p.Pump();
  EXPECT_EQ(s.seen.back(), "terminated Left");
  EXPECT_EQ(JexCmcpServerMemberGetState(s.member), JEX_CMCPSERVERMEMBERSTATE_Terminated);
  JexCmcpMemberRelease(m);
}

TEST_F(CmcpManager, LeaveThatCannotBeSentEndsTheServerMemberAtOnce) {
  Pair p;
  Server s;
  s.acceptInside = true;
  MemberEvents events;
  JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
  JexCmcpMember* m = Join(p, events);
  p.Pump();
  // From here on side 1 cannot send. The leave returns false, yet the server member is terminated
  // and its handler told within the call, without a pump: a false result does not mean that the
  // member is still usable.
  p.refuse[1] = true;
  EXPECT_FALSE(JexCmcpServerMemberLeave(s.member, 0));
  EXPECT_EQ(JexCmcpServerMemberGetState(s.member), JEX_CMCPSERVERMEMBERSTATE_Terminated);
  EXPECT_EQ(s.seen.back(), "left");
  // The client never heard of the leave and is still live, so it is closed by hand.
  JexCmcpMemberClose(m);
  JexCmcpMemberRelease(m);
}

TEST_F(CmcpManager, OutOfStateCommandsGetTheirCodes) {
  Pair p;
  Server s;
  MemberEvents events;
  JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
  JexCmcpMember* m = Join(p, events);
  p.Pump();  // WaitAccept on the server
  // Show before the accept: 404 from the server member; a leave naming
  // another conference: 460; the member answers a second accept 407.
  EXPECT_TRUE(JexCmcpMemberShowSource(m, "cam"));
  p.Pump();
  EXPECT_EQ(p.Count("result=\"404\""), 1);
  ASSERT_TRUE(JexCmcpServerMemberAccept(s.member));
  p.Pump();
  // Both sides number from 1, so local 1 and remote 1 name the real member and its server member,
  // and the text passes as a command from that member.
  std::string r = Answer(p, 1, "<commands version=\"5\"><from>x</from>" +
                                   Command("<local>1</local><remote>1</remote>",
                                           "<cLeave><conference>zz</conference></cLeave>") +
                                   "</commands>");
  EXPECT_NE(r.find("result=\"460\""), std::string::npos) << r;
  // The refused leave must not change the state.
  EXPECT_EQ(JexCmcpServerMemberGetState(s.member), JEX_CMCPSERVERMEMBERSTATE_Joined);
  // The same ids work in the other direction, this time as an accept sent by the server to the
  // client's manager.
  r = Answer(p, 0, "<commands version=\"5\"><from>x</from>" +
                       Command("<local>1</local><remote>1</remote>", "<cAcc/>") + "</commands>");
  EXPECT_NE(r.find("result=\"407\""), std::string::npos) << r;
  JexCmcpMemberClose(m);
  JexCmcpMemberRelease(m);
}

// ---------------------------------------------------------------------------
// Subscriptions

struct Sink {
  // First member, since Of casts the sink pointer back to the Sink.
  JexCmcpSubscriberSink base{&kOps};
  std::vector<std::string> seen;
  static Sink* Of(JexCmcpSubscriberSink* s) { return reinterpret_cast<Sink*>(s); }
  static uint32_t Notify(JexCmcpSubscriberSink* s, JexCmcpSubscriber*, const char*, const char* d) {
    Of(s)->seen.push_back(d);
    return 0;
  }
  static void Ended(JexCmcpSubscriberSink* s, JexCmcpSubscriber*, bool clean) {
    // A clean end, a plain end and a failure give three different lines, so one look at the log
    // tells how a subscription finished.
    Of(s)->seen.push_back(clean ? "ended clean" : "ended");
  }
  static void Failed(JexCmcpSubscriberSink* s, JexCmcpSubscriber*, uint32_t r) {
    Of(s)->seen.push_back("failed " + std::to_string(r));
  }
  static constexpr JexCmcpSubscriberSinkOps kOps = {
      .onNotify = &Notify, .onEnded = &Ended, .onFailed = &Failed};
};

struct Presence {
  JexCmcpSubscribeListener base{&kOps};
  // The answer for every subscribe; 0 grants it, and the table below shows the codes for 2 and 3.
  uint32_t result = 0;
  std::vector<std::string> seen;
  static Presence* Of(JexCmcpSubscribeListener* l) { return reinterpret_cast<Presence*>(l); }
  static uint32_t Subscribe(JexCmcpSubscribeListener* l, JexCmcpServerSubscriber*, const char*,
                            const char* package, const JexSharedPtr*) {
    Of(l)->seen.push_back(std::string("subscribe ") + package);
    return Of(l)->result;
  }
  static void Unsubscribe(JexCmcpSubscribeListener* l, JexCmcpServerSubscriber*, const char*,
                          const char* package, const JexVector<JexString>*) {
    Of(l)->seen.push_back(std::string("unsubscribe ") + package);
  }
  static constexpr JexCmcpSubscribeListenerOps kOps = {.onSubscribe = &Subscribe,
                                                       .onUnsubscribe = &Unsubscribe};
};

// Creates a subscriber of side 0 for a single resource but does not start it. The caller starts it
// and owns the returned reference.
JexCmcpSubscriber* Subscribe(Pair& p, Sink& sink, const char* package, const char* resource) {
  JexVector<JexString> resources;
  JexString r;
  JexStringConstructCStr(&r, resource, JexAllocatorGetDefault());
  JexVectorStringConstructN(&resources, 1, &r, JexAllocatorGetDefault());
  // The vector holds its own copy of the string, so the original can go at once. The vector in
  // turn is dropped right after the subscriber is made.
  JexStringDestruct(&r);
  JexCmcpSubscriber* s = JexCmcpManagerCreateSubscriber(p.Manager(0), nullptr, package,
                                                        &resources, &sink.base, p.Connection(0));
  JexVectorStringDestruct(&resources);
  return s;
}

TEST_F(CmcpManager, SubscriptionAnswersByPackageAndListener) {
  // Presence is decided by the listener, or answered 501 without one. The participant packages are
  // handled without a listener and get 472, as no member is in conference c9; the upper case name
  // gets 472 and not 501, so it is recognised in that spelling too.
  struct Case {
    const char* package;
    bool listener;
    uint32_t result;
    std::string code, sinkSaw;
  } cases[] = {
      {"presence", true, 0, "200", ""},
      {"presence", true, 2, "470", "failed 4"},
      {"presence", true, 3, "472", "failed 5"},
      {"presence", false, 0, "501", "failed 8"},
      {"participant", false, 0, "472", "failed 5"},  // no member for that conference
      {"SELECTEDPARTICIPANT", false, 0, "472", "failed 5"},
  };
  for (const Case& c : cases) {
    Pair p;
    Presence presence;
    presence.result = c.result;
    if (c.listener) JexCmcpManagerSetSubscribeListener(p.Manager(1), &presence.base);
    Sink sink;
    JexCmcpSubscriber* s = Subscribe(p, sink, c.package, "c9");
    ASSERT_TRUE(JexCmcpSubscriberStart(s));
    p.Pump();
    EXPECT_EQ(p.Count("result=\"" + c.code + "\""), 1) << c.package << c.result;
    // A granted subscription leaves the sink silent, which the empty text stands for.
    EXPECT_EQ(sink.seen.empty() ? "" : sink.seen.back(), c.sinkSaw) << c.package << c.result;
    // The refused ones have ended with their failure; only the granted one is left to be stopped.
    if (c.code == "200") {
      EXPECT_TRUE(JexCmcpSubscriberStop(s));
      p.Pump();
      EXPECT_EQ(sink.seen.back(), "ended clean");
      EXPECT_EQ(presence.seen.back(), "unsubscribe presence");
    }
    JexCmcpSubscriberRelease(s);
  }
}

TEST_F(CmcpManager, StopBeforeTheSubscribeReplyUnsubscribesAfterIt) {
  Pair p;
  Presence presence;
  JexCmcpManagerSetSubscribeListener(p.Manager(1), &presence.base);
  Sink sink;
  JexCmcpSubscriber* s = Subscribe(p, sink, "presence", "x");
  ASSERT_TRUE(JexCmcpSubscriberStart(s));
  // Succeeds at once but only marks the subscriber: the unsubscribe is held back until the
  // subscribe has its reply, so none is on the wire before the pump.
  EXPECT_TRUE(JexCmcpSubscriberStop(s));
  EXPECT_EQ(p.Count("<cUnsub"), 0);
  p.Pump();
  EXPECT_EQ(p.Count("<cUnsub"), 1);
  // One clean end, and no failure for the subscribe that was overtaken by the stop.
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"ended clean"}));
  JexCmcpSubscriberRelease(s);
}

// The virtual clock of the refresh test.
JexTime g_now = 1;
JexTime VirtualNow() { return g_now; }

TEST_F(CmcpManager, SubscriptionIsRefreshedBeforeItRunsOut) {
  // The clock is shared by the whole process. The previous one is put back at the end, or later
  // tests would run on a time that stands still.
  JexTimeClockFunc previous = JexTimeSetMonotonicClock(&VirtualNow);
  g_now = JEX_TIME_NANOSECONDS_PER_SECOND;
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstructExternal(&timers, 8, 1, JexAllocatorGetDefault()), nullptr);
  {
    // The inner block ends the pair, with its managers, before the timer manager they use is
    // destructed.
    Pair p;
    JexCmcpManagerSetTimerManager(p.Manager(0), &timers);
    Presence presence;
    JexCmcpManagerSetSubscribeListener(p.Manager(1), &presence.base);
    Sink sink;
    JexCmcpSubscriber* s = Subscribe(p, sink, "presence", "x");
    ASSERT_TRUE(JexCmcpSubscriberStart(s));
    p.Pump();
    ASSERT_EQ(p.Count("<sub>"), 1);
    // Three refreshes over three granted periods, each in the dialog.
    for (int i = 1; i <= 3; ++i) {
      // 2699 seconds after the last subscribe nothing may be sent; the one second added below
      // makes it 2700 and the refresh goes out. In the first round the count is 1 before that and
      // 2 after.
      g_now += (JexTime)2699 * JEX_TIME_NANOSECONDS_PER_SECOND;
      JexTimerManagerExecute(&timers, 0);
      EXPECT_EQ(p.Count("<sub>"), i);
      g_now += JEX_TIME_NANOSECONDS_PER_SECOND;
      JexTimerManagerExecute(&timers, 0);
      // Brings in the reply while the clock stands still, so the next period is counted from this
      // same moment.
      p.Pump();
      EXPECT_EQ(p.Count("<sub>"), i + 1);
      EXPECT_EQ(JexCmcpSubscriberGetState(s), JEX_CMCPSUBSCRIBERSTATE_Active);
    }
    // The refreshes reached the same server subscription: one offer.
    EXPECT_EQ(presence.seen, (std::vector<std::string>{"subscribe presence"}));
    JexCmcpSubscriberDestroy(s);
    JexCmcpSubscriberRelease(s);
  }
  JexTimerManagerDestructExternal(&timers);
  JexTimeSetMonotonicClock(previous);
}

TEST_F(CmcpManager, EveryWrittenDocumentIsValid) {
  Pair p;
  Server s;
  MemberEvents events;
  JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
  // Joins with a mesh id, so that the documents include a join that carries one.
  JexCmcpMember* m = Join(p, events, "mesh1");
  p.Pump();
  JexCmcpServerMemberAccept(s.member);
  p.Pump();
  // The text contains markup of its own, which must be escaped for the document to stay valid.
  JexCmcpMemberSendGenericData(m, nullptr, "dst", "chat", "<b>hi</b>");
  JexCmcpMemberLeave(m);
  p.Pump();
  JexTestTempFolder temp("cmcpmanager");
  const std::string schema = JEX_TEST_GENERATED_DIR "/jex/cmcp/plugin/jexcmcp.xsd";
  // Guards the loop below, which would pass without checking anything if no documents had been
  // recorded.
  ASSERT_GT(p.documents.size(), 10u);
  for (const std::string& d : p.documents) EXPECT_TRUE(jextest::Xmllint(temp, d, schema.c_str()));
  JexCmcpMemberRelease(m);
}

}  // namespace

namespace {

// Every constructor of the plug-in's objects undoes what it built when an
// allocation fails.
TEST_F(CmcpManager, ConstructionSurvivesEveryAllocationFailure) {
  // Provides only the connections. The manager under test is built inside the callback on the
  // failing allocator.
  Pair p;
  // The callback returns true only when everything was made, which tells the helper whether the
  // allocation failure was still in the way.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexCmcpManager manager;
    // A failed construction has to clean up after itself, so there is nothing to destruct on this
    // path.
    if (JexCmcpManagerConstruct(&manager, a) == nullptr) return false;
    JexCmcpMember* m = JexCmcpManagerCreateMember(&manager, "n", "c1", "mesh", 2, "s",
                                                  p.Connection(0));
    // Each object is tried only if the one before it was made. A non-null conference at the end
    // therefore means that all of them exist.
    JexCmcpSubscriber* s = m == nullptr ? nullptr
                                        : JexCmcpManagerCreateSubscriber(&manager, nullptr, "p",
                                                                         nullptr, nullptr,
                                                                         p.Connection(0));
    JexCmcpConference* c = s == nullptr ? nullptr
                                        : JexCmcpManagerCreateConference(&manager, "x", nullptr,
                                                                         p.Connection(0));
    bool made = c != nullptr;
    // Whatever was made is undone in reverse order and before the manager, also when a later
    // creation failed.
    if (c != nullptr) JexCmcpConferenceRelease(c);
    if (s != nullptr) {
      JexCmcpSubscriberDestroy(s);
      JexCmcpSubscriberRelease(s);
    }
    if (m != nullptr) {
      JexCmcpMemberClose(m);
      JexCmcpMemberRelease(m);
    }
    JexCmcpManagerDestruct(&manager);
    return made;
  });
}

}  // namespace

namespace {

TEST_F(CmcpManager, ViewWishesReachTheServerMember) {
  Pair p;
  Server s;
  s.acceptInside = true;
  MemberEvents events;
  JexCmcpManagerSetJoinListener(p.Manager(1), &s.listener);
  JexCmcpMember* m = Join(p, events);
  p.Pump();
  ASSERT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Accepted);
  // Drops the "join c1" line, so the expected list below starts with the first wish.
  s.seen.clear();
  EXPECT_TRUE(JexCmcpMemberShowSelectedAudio(m, 4));
  // The first three values arrive unchanged and 7 arrives as 0, which accounts for the two "self
  // view 0" lines in a row.
  for (uint32_t v : {1u, 2u, 0u, 7u}) EXPECT_TRUE(JexCmcpMemberSetSelfViewPolicy(m, v));
  EXPECT_TRUE(JexCmcpMemberSetDynamicViewPolicy(m, true));
  JexVector<JexString> on, off;
  JexString id;
  JexStringConstructCStr(&id, "b1", JexAllocatorGetDefault());
  JexVectorStringConstructN(&on, 1, &id, JexAllocatorGetDefault());
  // The first vector has its own copy of "b1", so the same string can be reused for the second
  // one.
  JexStringAssignCStr(&id, "b2");
  JexVectorStringConstructN(&off, 1, &id, JexAllocatorGetDefault());
  EXPECT_TRUE(JexCmcpMemberSetBlocks(m, &on, &off));
  // Generation 200 is beyond the 96 a member may name.
  const uint32_t ids[] = {3, 200};
  // The two calls differ only in the last argument: with false the server gets just the entry that
  // was named, with true the whole table of 96. Generation 200 is left out both times without
  // failing the call.
  EXPECT_TRUE(JexCmcpMemberShowSelectedGenerations(m, ids, nullptr, true, nullptr, 2, false));
  EXPECT_TRUE(JexCmcpMemberShowSelectedGenerations(m, ids, nullptr, true, nullptr, 2, true));
  p.Pump();
  EXPECT_EQ(s.seen, (std::vector<std::string>{"audio 4", "self view 1", "self view 2",
                                              "self view 0", "self view 0", "dynamic view 1",
                                              "blocks +b1 -b2", "generations 3 of 1",
                                              "generations 3 of 96"}));
  JexVectorStringDestruct(&on);
  JexVectorStringDestruct(&off);
  JexStringDestruct(&id);
  // The member is still accepted at this point, so Close has to come before its reference is
  // dropped.
  JexCmcpMemberClose(m);
  JexCmcpMemberRelease(m);
}

}  // namespace

// Jingle sessions between users of a Prosody server the test starts, each
// with its own connection: an initiate with the capabilities of the offer
// in tests/xmpp/data, taken by the peer and accepted; a view command; a
// content-add answered with content-accept; a terminate; an initiate the
// peer refuses and one to a resource that is not there; and a request of
// the session's sid from a third user, refused without touching the session;
// and a session with a python3-slixmpp media router component that answers
// the initiate with a session-accept of its own making.
#include "common/heap.h"
#include "jex/xmpp/plugin/jexjinglesession.h"
#include "jex/xmpp/plugin/jexjinglesessionmap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "common/peerprocess.h"
#include "common/prosodyserver.h"
#include "common/tempfolder.h"
#include "jex/rtp/jexmediapluginmanager.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/xml/jexxsdparser.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "xmpp/xmppsession.h"

namespace {

// Candidates of the offer are UDP; the sessions read them through the
// process-wide transport manager.
JexTransportPlugIn g_table;
// The manager is given the address of this pointer, so a plug-in is seen as a pointer to its table
// of functions. Both objects are static because the registration refers to them for the whole
// test.
JexTransportPlugIn* g_udp = &g_table;
// Ignores its argument, since just one plug-in is registered through this table.
const char* UdpType(JexTransportPlugIn**) { return "UDP"; }

// The capabilities of the offer kept in tests/xmpp/data, its contents
// renamed as the engine numbers connections.
bool OfferCapabilities(JexSessionCapabilities* c) {
  // The file is read whole into a string, because the content names have to be changed before the
  // parser sees them.
  std::ifstream in(std::string(JEX_TEST_DATA_DIR) + "/jingle-session-initiate.xml");
  std::stringstream text;
  text << in.rdbuf();
  // The engine numbers its connections below the mapped range: 1 and 2.
  std::string s = text.str();
  // 12 is the length of name='audio', quotes included, and name='video' is just as long. Only the
  // first occurrence is replaced, and replace throws std::out_of_range if the file does not
  // contain the text.
  s.replace(s.find("name='audio'"), 12, "name='1'");
  s.replace(s.find("name='video'"), 12, "name='2'");
  JexSharedPtr* jingle = (JexSharedPtr*)JexXsdParse(s.data(), s.size(), JexJingleGetRootElement(), Heap());
  if (jingle == nullptr) return false;
  JexJingleNameMap map;
  JexJingleNameMapConstruct(&map, Heap());
  // The outcome is kept in a variable so that the name map and the parsed tree are freed on
  // success and on failure alike.
  bool ok = JexSessionCapabilitiesConstructFromJingle(c, jingle, JexTransportManagerGetDefault(), &map,
                                                      Heap()) != nullptr;
  JexJingleNameMapDestruct(&map);
  // The parser returned a handle that itself lies on the heap. Destructing drops the tree it
  // refers to, and the handle's own memory is then given back with its exact size.
  JexSharedPtrDestruct(jingle);
  JexAllocatorDeallocate(Heap(), jingle, sizeof(JexSharedPtr));
  return ok;
}

// The sid and action of a Jingle request; false for another request.
bool JingleOf(const JexSharedPtr* request, std::string* sid, uint32_t* action, std::string* from) {
  // Goes down from the stanza to the iq, its payload, the Jingle element and its attributes,
  // checking each step for null. The out parameters are written only when the result is true, so a
  // caller must not read them otherwise.
  JexXmppResponse r;
  JexXmppResponseConstruct(&r, request);
  JexXmppIqAnswer a;
  // The order matters: the payload pointer is valid only after a successful read, and its kind may
  // be looked at only once it is known not to be null.
  if (!JexXmppIqAnswerRead(&r, &a) || a.payload == nullptr || a.payload->kind != JEX_XMPPIQPAYLOAD_JINGLE ||
      a.attributes == nullptr)
    return false;
  auto* e = (const JexJingleElement*)a.payload->jingle.object;
  auto* attrs = e != nullptr ? (const JexJingleAttrs*)e->attributes.object : nullptr;
  if (attrs == nullptr) return false;
  *sid = attrs->sid.text;
  *action = attrs->action;
  *from = a.attributes->from.text;
  return true;
}

// "ACTION NAME=CREATOR ..." of a Jingle request's contents, as it came.
std::string Creators(const JexSharedPtr* request) {
  // Takes the same way down as JingleOf but goes on to the contents. A request that is not a
  // readable Jingle one gives "?", which matches no line the tests wait for.
  JexXmppResponse r;
  JexXmppResponseConstruct(&r, request);
  JexXmppIqAnswer a;
  if (!JexXmppIqAnswerRead(&r, &a) || a.payload == nullptr || a.payload->kind != JEX_XMPPIQPAYLOAD_JINGLE)
    return "?";
  auto* e = (const JexJingleElement*)a.payload->jingle.object;
  auto* attrs = e != nullptr ? (const JexJingleAttrs*)e->attributes.object : nullptr;
  auto* children = e != nullptr ? (const JexJingleChildren*)e->content.object : nullptr;
  if (attrs == nullptr || children == nullptr) return "?";
  std::string out = JexJingleAttrsActionToString(attrs->action);
  // Adds one " NAME=CREATOR" for each content in document order, so a request with content 2 of
  // the initiator reads "content-add 2=initiator". A content without attributes is left out.
  for (const JexSharedPtr* c = children->contents.begin; c != children->contents.end; ++c) {
    auto* ce = (const JexJingleContentElement*)c->object;
    auto* ca = ce != nullptr ? (const JexJingleContentAttrs*)ce->attributes.object : nullptr;
    if (ca != nullptr)
      out += " " + std::string(JexStringGetCStr(&ca->name)) + "=" +
             JexJingleContentAttrsCreatorToString(ca->creator);
  }
  return out;
}

// A field of a session read under its lock (the socket thread writes them).
template <typename T>
T Locked(JexJingleSession* s, T JexJingleSession::*field) {
  // The field is copied while the lock is held, and the copy is returned after it is released. The
  // result is therefore a snapshot that the session may already have moved past.
  JexCriticalSectionEnter(&s->lock);
  T value = s->*field;
  JexCriticalSectionLeave(&s->lock);
  return value;
}
// The count is read atomically, without the session's lock. It may change right afterwards, so the
// first test polls until it settles before comparing.
int32_t References(JexJingleSession* s) { return __atomic_load_n(&s->references, __ATOMIC_ACQUIRE); }

// The stanza error condition of the answer to a Jingle iq of type set sent
// over a connection to the JID ("0" for a result, "none" unread, "" when no
// answer came within 20 s).
std::string AnswerCondition(JexXmppSignalingConnection* from, const std::string& to,
                            const JexSharedPtr* payload) {
  // The callback writes the text while this function polls for it, so a mutex guards it. An empty
  // text means that no answer has come yet.
  struct Result {
    std::mutex m;
    std::string text;
  } result;
  // The lambda captures nothing, so it converts to the plain function pointer the connection
  // takes. The result reaches it through the data pointer instead.
  auto cb = [](JexTransaction*, void* response, void* data) {
    JexXmppIqAnswer ans;
    auto* r = static_cast<Result*>(data);
    std::lock_guard<std::mutex> l(r->m);
    // An unreadable answer is stored as "none" rather than left empty, because the loop below
    // would take an empty text for no answer and wait on.
    r->text = JexXmppIqAnswerRead(response, &ans) ? std::to_string(JexXmppIqAnswerGetCondition(&ans)) : "none";
  };
  // A null return means the request was not sent, so no answer is waited for. The caller gets the
  // same empty string as after a timeout.
  if (JexXmppSignalingConnectionSendIqPayload(from, JEX_XMPPIQATTRSTYPE_Set, to.c_str(), payload, cb,
                                              &result) == nullptr)
    return "";
  std::string got;
  // 2000 rounds of 10 ms make the 20 seconds. The sleep comes before the lock is taken, so the
  // callback can get in between rounds.
  for (int i = 0; i < 2000 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> l(result.m);
    got = result.text;
  }
  return got;
}

// A user with a connection and at most one Jingle session, recording what
// the session's listener and owner hear.
class Peer {
 public:
  // The user signs in to the domain localhost, so a name such as "alice" becomes alice@localhost.
  // Nothing connects until SignIn is called.
  Peer(const char* name, uint16_t port)
      : session_((std::string(name) + "@localhost").c_str(), "s3cret", JEX_LOGINTYPE_Password, port) {
    // The session knows only the base part, while self lets the static callbacks find this peer
    // again.
    listener_.base.ops = &kListenerOps;
    listener_.self = this;
    // The map has to exist before the hook is installed, since the hook hands every Jingle request
    // to it.
    JexJingleSessionMapConstruct(&map_, Heap());
    // The service's part: every Jingle request goes through the session map.
    session_.iqHook = [this](const JexSharedPtr* request, JexSharedPtr* reply) {
      std::string sid, from;
      uint32_t action;
      // A request that is not Jingle is left alone and its reply stays untouched. Past this line
      // sid, action and from are set.
      if (!JingleOf(request, &sid, &action, &from)) return;
      // These actions are recorded as they arrived, before the map sees the request. A
      // "content-add 2=initiator" line therefore comes before the "remote updated 1" that the same
      // request leads to.
      if (action == JEX_JINGLEATTRSACTION_ContentAdd || action == JEX_JINGLEATTRSACTION_ContentAccept ||
          action == JEX_JINGLEATTRSACTION_TransportAccept || action == JEX_JINGLEATTRSACTION_TransportReject)
        Record(Creators(request));
      // Create and this peer go along as the means to make a session for a request that opens a
      // new one.
      JexJingleSessionMapDispatch(&map_, request, reply, &Create, this);
    };
  }
  ~Peer() {
    // The session is stopped before the peer's reference is dropped, and the map goes after it.
    // The connection the session uses is a member, so it is still alive during all of this.
    if (js_ != nullptr) {
      JexJingleSessionStop(js_);
      JexJingleSessionRelease(js_);
    }
    JexJingleSessionMapDestruct(&map_);
  }
  // Connect returning 0 means only that the attempt has begun; the sign-in has succeeded when the
  // session reports "result 0". If Connect fails, there is no waiting.
  bool SignIn() { return JexXmppSignalingConnectionConnect(session_.C()) == 0 && session_.WaitFor("result 0"); }
  Session* S() { return &session_; }
  // Create may set the pointer while a test is running, so it is read under the mutex. No
  // reference is added: the result is good for as long as the peer lives.
  JexJingleSession* J() {
    std::lock_guard<std::mutex> l(mutex_);
    return js_;
  }
  JexJingleSessionListener* L() { return &listener_.base; }
  // An outgoing session to the JID.
  JexJingleSession* Open(const char* sid, const std::string& to) {
    // The mutex is held through creation and insertion, so J cannot return a session that is not
    // yet in the map. An open session also makes Create turn down any incoming one.
    std::lock_guard<std::mutex> l(mutex_);
    js_ = JexJingleSessionCreate(sid, to.c_str(), session_.C(), &kOwnerOps, this, session_.Timers(), Heap());
    if (js_ != nullptr) {
      // The session enters the map before the test initiates it, so the other side's requests
      // under its sid can be matched to it.
      EXPECT_TRUE(JexJingleSessionMapInsert(&map_, js_));
    }
    return js_;
  }
  // What Incoming answers to the session: 0 lets it in, and the 1 used in the refusal test turns
  // it away. It has to be set before the other side initiates.
  int32_t incomingResult = 0;
  // Takes the mutex itself, and a std::mutex cannot be locked twice by one thread, so it must not
  // be called by code that already holds it.
  void Record(const std::string& line) {
    std::lock_guard<std::mutex> l(mutex_);
    lines_.push_back(line);
  }
  // Looks for an exact match among all lines recorded so far and does not remove what it finds. A
  // line from an earlier step therefore satisfies a later wait for the same text.
  bool WaitFor(const std::string& line, int rounds = 2000) {
    for (int i = 0; i < rounds; ++i) {
      {
        // The inner block releases the mutex before the sleep; otherwise the callbacks could
        // hardly add the line being waited for.
        std::lock_guard<std::mutex> l(mutex_);
        for (const std::string& x : lines_)
          if (x == line) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Returns a copy built under the mutex, one line per event. Two dumps can thus be compared to
  // show that nothing was recorded in between.
  std::string Dump() {
    std::lock_guard<std::mutex> l(mutex_);
    std::string out;
    for (const std::string& x : lines_) out += x + "\n";
    return out;
  }

 private:
  // The base has to stay the first member: Of turns a pointer to it back into a pointer to the
  // whole struct.
  struct Listener {
    JexJingleSessionListener base;
    Peer* self;
  };
  // Valid only for listeners that lie inside a Listener, which holds for the one that L gives out.
  static Peer* Of(JexJingleSessionListener* l) { return reinterpret_cast<Listener*>(l)->self; }
  static void Accepted(JexJingleSessionListener* l, JexJingleSession*) { Of(l)->Record("accepted"); }
  // The reason is recorded as its number, so the tests wait for lines such as "terminated 3".
  static void Terminated(JexJingleSessionListener* l, JexJingleSession*, JexSessionDialogEndReason r) {
    Of(l)->Record("terminated " + std::to_string(r));
  }
  static void Completed(JexJingleSessionListener* l, JexJingleSession*) { Of(l)->Record("terminate completed"); }
  // A bool becomes 1 or 0 in the text, so an offered update reads "remote updated 1".
  static void RemoteUpdated(JexJingleSessionListener* l, JexJingleSession*, bool offer) {
    Of(l)->Record("remote updated " + std::to_string(offer));
  }
  static void Answered(JexJingleSessionListener* l, JexJingleSession*, bool accepted) {
    Of(l)->Record("update answered " + std::to_string(accepted));
  }
  // Flags come before the size: the window size flag with 640 by 360 gives "show cam 2 640x360".
  static void Show(JexJingleSessionListener* l, JexJingleSession*, const JexString* source,
                   const JexShowParameters* p) {
    Of(l)->Record("show " + std::string(source->text) + " " + std::to_string(p->flags) + " " +
                  std::to_string(p->width) + "x" + std::to_string(p->height));
  }
  static void Hide(JexJingleSessionListener* l, JexJingleSession*, const JexString* source) {
    Of(l)->Record("hide " + std::string(source->text));
  }
  // Adds "ID:FRAGMENT:COUNT" for each description, the count being the number of its transports.
  // The first test builds its expected line in the same form.
  static bool TransportInfo(JexJingleSessionListener* l, JexJingleSession*,
                            const JexVector<JexMediaDescription>* transports) {
    std::string line = "transport-info";
    for (const JexMediaDescription* d = transports->begin; d != transports->end; ++d)
      line += " " + std::to_string(d->connectionId) + ":" + d->iceUserFragment.text + ":" +
              std::to_string(JexVectorGetSize(&d->transports));
    Of(l)->Record(line);
    return true;
  }
  // A transport-replace: accepted with the same transports, but for one of
  // the fragment "no", rejected.
  static bool TransportReplace(JexJingleSessionListener* l, JexJingleSession* s,
                               const JexVector<JexMediaDescription>* transports) {
    const bool no = JexStringEqualCStr(&transports->begin->iceUserFragment, "no");
    Of(l)->Record(std::string("transport-replace ") + transports->begin->iceUserFragment.text);
    // The "|| true" drops the result of sending, so the handler returns true in both cases. The
    // request itself is thus answered with a result, and the accept or reject follows as a request
    // of its own.
    if (no) return JexJingleSessionSendTransportReject(s, transports) || true;
    return JexJingleSessionSendTransportAccept(s, transports) || true;
  }
  // The listener keeps a pointer to this table, so it is static and lives longer than any peer.
  static inline const JexJingleSessionListenerOps kListenerOps = {.accepted = &Accepted,
                                                                  .terminated = &Terminated,
                                                                  .terminateCompleted = &Completed,
                                                                  .remoteUpdated = &RemoteUpdated,
                                                                  .updateAnswered = &Answered,
                                                                  .show = &Show,
                                                                  .hide = &Hide,
                                                                  .transportInfo = &TransportInfo,
                                                                  .transportReplace = &TransportReplace};
  // The line is recorded before the session leaves the map, so a test woken by "removed" may run
  // while the removal is still going on.
  static void Removed(void* owner, JexJingleSession* s) {
    static_cast<Peer*>(owner)->Record("removed");
    JexJingleSessionMapRemove(&static_cast<Peer*>(owner)->map_, s);
  }
  // An incoming session: the peer keeps one reference of its own.
  static JexJingleSession* Create(void* owner, const JexString* sid, const JexString* from) {
    Peer* p = static_cast<Peer*>(owner);
    std::lock_guard<std::mutex> l(p->mutex_);
    // One session per peer: a second incoming one gets null, and so does any that arrives after
    // Open has made one.
    if (p->js_ != nullptr) return nullptr;
    p->js_ = JexJingleSessionCreate(sid->text, from->text, p->session_.C(), &kOwnerOps, p, p->session_.Timers(),
                                    Heap());
    // The reference from creation goes to the caller with the returned pointer. The one added here
    // belongs to js_ and is dropped in the destructor.
    if (p->js_ != nullptr) JexJingleSessionAddRef(p->js_);
    return p->js_;
  }
  // The focus flag is recorded as 0 or 1, and the answer comes from incomingResult, so a test
  // chooses between taking and refusing by setting that field.
  static int32_t Incoming(void* owner, JexJingleSession*, bool focus) {
    static_cast<Peer*>(owner)->Record("incoming focus=" + std::to_string(focus));
    return static_cast<Peer*>(owner)->incomingResult;
  }
  static inline const JexJingleSessionOwnerOps kOwnerOps = {
      .remove = &Removed,
      .incoming = &Incoming,
  };

  // Declared first and so destroyed last, after the destructor's body has stopped the session that
  // uses this connection and its timers.
  Session session_;
  JexJingleSessionMap map_;
  Listener listener_;
  // Guards js_ and lines_, which the callbacks and the test's own thread both use.
  std::mutex mutex_;
  // Set by Open or by Create. It owns one reference, so the session stays readable even after it
  // has been removed from the map.
  JexJingleSession* js_ = nullptr;
  std::vector<std::string> lines_;
};

// Sets up the media transport and a plug-in that reports UDP around each test, since reading the
// offer's candidates goes through the default transport manager.
class JingleSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexMediaTransportInitialize());
    // Clears the table so that each test starts from the same state, with getAddressType as its
    // only function.
    memset(&g_table, 0, sizeof g_table);
    g_table.getAddressType = &UdpType;
    // The result is remembered instead of asserted, so that TearDown knows whether there is
    // anything to undo.
    registered_ = JexTransportManagerRegisterTransport(JexTransportManagerGetDefault(), &g_udp);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an assertion in SetUp has failed, so the plug-in may not
    // have been registered. It is taken out before the media transport shuts down.
    if (registered_) JexTransportManagerUnregisterTransport(JexTransportManagerGetDefault(), &g_udp);
    JexMediaTransportUninitialize();
  }
  bool registered_ = false;
};

// Follows one session from initiate to terminate. The steps build on each other: the session must
// still be active, with the capabilities of the step before, when the next one begins.
TEST_F(JingleSessionTest, InitiateAcceptUpdateViewAndTerminate) {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}, {"bob", "s3cret"}, {"carol", "s3cret"}};
  JexTestProsody prosody(o);
  // A server that cannot be started on this machine skips the test rather than failing it.
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Peer alice("alice", prosody.Port()), bob("bob", prosody.Port()), carol("carol", prosody.Port());
  ASSERT_TRUE(alice.SignIn()) << alice.S()->Dump() << prosody.Log();
  ASSERT_TRUE(bob.SignIn()) << bob.S()->Dump();
  ASSERT_TRUE(carol.SignIn()) << carol.S()->Dump();
  JexSessionCapabilities offer;
  ASSERT_TRUE(OfferCapabilities(&offer));

  // The bound JID names bob's very connection, resource included, so the server delivers the
  // request to this one.
  JexJingleSession* a = alice.Open("s1", bob.S()->BoundJid());
  ASSERT_NE(a, nullptr);
  JexJingleSessionSetName(a, "Weekly");
  // The name and capabilities are set before the initiate, as they are what bob reads from it
  // below.
  JexJingleSessionSetLocalCapabilities(a, &offer);
  ASSERT_TRUE(JexJingleSessionInitiate_(a, alice.L()));
  EXPECT_FALSE(JexJingleSessionInitiate_(a, alice.L()));  // once only
  // Bob's session is made when the request arrives, so bob.J() is asked for it only after this
  // line has been heard.
  ASSERT_TRUE(bob.WaitFor("incoming focus=0")) << bob.Dump() << bob.S()->Dump();
  JexJingleSession* b = bob.J();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Locked(b, &JexJingleSession::state), JEX_JINGLESESSION_Authorizing);
  JexSessionCapabilities seen;
  // Starts out empty and without a focus. It is filled from the remote side here and filled again
  // after the update further down.
  JexSessionCapabilitiesConstruct(&seen, nullptr, nullptr, 0, false, Heap());
  ASSERT_TRUE(JexJingleSessionGetRemoteCapabilities(b, &seen));
  EXPECT_EQ(seen.connections.count, 2u);
  EXPECT_EQ(seen.sources.count, 3u);
  JexString name;
  JexStringConstructDefault(&name, Heap());
  ASSERT_TRUE(JexJingleSessionGetRemoteName(b, &name));
  EXPECT_STREQ(name.text, "Weekly");
  JexStringDestruct(&name);

  // Bob's session came in without a listener. It gets one before the accept, so that the later
  // events reach his record.
  ASSERT_TRUE(JexJingleSessionSetListener(b, bob.L()));
  // Bob answers with exactly what he was offered, so both sides have the same contents and codecs.
  JexJingleSessionSetLocalCapabilities(b, &seen);
  ASSERT_TRUE(JexJingleSessionAccept(b));
  ASSERT_TRUE(alice.WaitFor("accepted")) << alice.Dump();
  EXPECT_EQ(Locked(a, &JexJingleSession::state), JEX_JINGLESESSION_Active);

  // A view command.
  JexString cam;
  JexStringConstructCStr(&cam, "cam", Heap());
  JexShowParameters params;
  // Zeroed first, because only the flags and the two sizes are given values.
  memset(&params, 0, sizeof params);
  params.flags = JEX_SHOWPARAMETERS_WindowSize;
  params.width = 640;
  params.height = 360;
  ASSERT_TRUE(JexJingleSessionShowSource(a, &cam, &params));
  EXPECT_TRUE(bob.WaitFor("show cam 2 640x360")) << bob.Dump();
  ASSERT_TRUE(JexJingleSessionHideSource(a, &cam));
  EXPECT_TRUE(bob.WaitFor("hide cam")) << bob.Dump();
  JexStringDestruct(&cam);

  // An ICE restart on alice's side: her new credentials and candidates of
  // the first content reach bob's listener; outside the active state
  // nothing is sent.
  {
    JexVector<JexMediaDescription> all, restarted;
    JexVectorMediaDescriptionConstructDefault(&all, Heap());
    JexVectorMediaDescriptionConstructDefault(&restarted, Heap());
    JexSessionCapabilitiesGetConnections(&offer, &all);
    ASSERT_GE(JexVectorGetSize(&all), 1u);
    // Only the first connection is sent on, which shows that a restart may name a part of the
    // contents.
    ASSERT_TRUE(JexVectorMediaDescriptionPushBack(&restarted, &all.begin[0]));
    JexVectorMediaDescriptionDestruct(&all);
    // Changes the copy in the vector; the offer keeps its credentials and is used again for the
    // update below.
    JexStringAssignCStr(&restarted.begin[0].iceUserFragment, "rst1");
    JexStringAssignCStr(&restarted.begin[0].icePassword, "a-new-password-of-22ch");
    size_t candidates = JexVectorGetSize(&restarted.begin[0].transports);
    ASSERT_TRUE(JexJingleSessionSendTransportInfo(a, &restarted));
    // The count is taken from the vector that was sent, so the line matches only if all of its
    // candidates arrive.
    std::string expected = "transport-info " + std::to_string(restarted.begin[0].connectionId) +
                           ":rst1:" + std::to_string(candidates);
    EXPECT_TRUE(bob.WaitFor(expected)) << bob.Dump();
    EXPECT_EQ(Locked(b, &JexJingleSession::state), JEX_JINGLESESSION_Active);
    JexVectorMediaDescriptionDestruct(&restarted);
    // A transport-replace (XEP-0166) reaches bob's listener, which answers
    // it with a transport-accept, or a transport-reject.
    for (const char* ufrag : {"rpl1", "no"}) {
      JexMediaDescription d;
      // Built from nothing with connection 1, the number of the audio content, so that the request
      // names a content both sides know.
      JexMediaDescriptionConstruct(&d, 1, JEX_MEDIADESCRIPTION_KIND_Audio,
                                   JEX_MEDIADESCRIPTION_PROFILE_Avpf, Heap());
      JexStringAssignCStr(&d.iceUserFragment, ufrag);
      JexStringAssignCStr(&d.icePassword, "a-new-password-of-22ch");
      // Assigning the strings does not touch these flags, so they are set by hand to mark fragment
      // and password as present.
      d.hasIceUserFragment = d.hasIcePassword = true;
      JexJingleNameMap names;
      JexJingleNameMapConstruct(&names, Heap());
      JexJingleContent content;
      ASSERT_NE(JexJingleContentConstructFromGeneric(&content, &d, nullptr, &names, Heap()), nullptr);
      JexVector<JexSharedPtr> contents;
      JexVectorSharedVoidPtrConstructDefault(&contents, Heap());
      JexJingleContentVectorPushBack(&contents, &content);
      JexSharedPtr replace, p;
      // The request is put together by hand and sent straight over the connection, so the answer
      // to the iq itself can be seen.
      ASSERT_NE(JexJingleConstructCStr(&replace, JEX_JINGLEATTRSACTION_TransportReplace, "s1", Heap()),
                nullptr);
      ASSERT_NE(JexJingleSetContents(&replace, &contents), nullptr);
      ASSERT_NE(JexXmppIqPayloadConstructJingle(&p, &replace, Heap()), nullptr);
      // A result even for the fragment "no": taking the request and agreeing to the new transport
      // are separate, and the refusal comes later as a transport-reject.
      EXPECT_EQ(AnswerCondition(alice.S()->C(), bob.S()->BoundJid(), &p), "0");
      EXPECT_TRUE(bob.WaitFor(std::string("transport-replace ") + ufrag)) << bob.Dump();
      // The creator stays "initiator" although bob sends the answer, because content 1 came from
      // alice's offer.
      const char* answer = strcmp(ufrag, "no") == 0 ? "transport-reject 1=initiator"
                                                     : "transport-accept 1=initiator";
      EXPECT_TRUE(alice.WaitFor(answer)) << alice.Dump();
      JexSharedPtrDestruct(&p);
      JexSharedPtrDestruct(&replace);
      JexVectorSharedVoidPtrDestruct(&contents);
      JexJingleContentDestruct(&content);
      JexJingleNameMapDestruct(&names);
      JexMediaDescriptionDestruct(&d);
    }
    // One without a content to read is refused as bad-request, and bob's
    // listener hears nothing of it.
    JexSharedPtr empty, payload;
    ASSERT_NE(JexJingleConstructCStr(&empty, JEX_JINGLEATTRSACTION_TransportInfo, "s1", Heap()), nullptr);
    ASSERT_NE(JexXmppIqPayloadConstructJingle(&payload, &empty, Heap()), nullptr);
    // The snapshot is taken before the request, so equal dumps mean that no callback ran because
    // of it.
    const std::string before = bob.Dump();
    EXPECT_EQ(AnswerCondition(alice.S()->C(), bob.S()->BoundJid(), &payload), "1");  // bad-request
    EXPECT_EQ(bob.Dump(), before);
    EXPECT_EQ(Locked(b, &JexJingleSession::state), JEX_JINGLESESSION_Active);
    JexSharedPtrDestruct(&payload);
    JexSharedPtrDestruct(&empty);
  }

  // A source added: content-add, taken by bob, answered with content-accept.
  JexVector<JexSource> more;
  JexVectorSourceConstructDefault(&more, Heap());
  JexSource extra;
  JexString id;
  JexStringConstructCStr(&id, "screen2", Heap());
  JexSourceConstruct(&extra, JEX_SOURCETYPE_NoninteractiveVideo, &id, Heap());
  // Gives the new source's first stream an SSRC of its own.
  extra.streams.begin[0].ssrc = 99;
  JexVectorSourcePushBack(&more, &extra);
  JexSessionCapabilities updated;
  // The update is the offer plus one source: 3 + 1 = 4, the number bob must see below. The offer
  // itself stays as it was.
  JexSessionCapabilitiesConstructCopy(&updated, &offer);
  JexSessionCapabilitiesAddSources(&updated, &more);
  // In an active session, setting other local capabilities is what starts an update; no separate
  // send call is made.
  JexJingleSessionSetLocalCapabilities(a, &updated);
  ASSERT_TRUE(bob.WaitFor("remote updated 1")) << bob.Dump();
  ASSERT_TRUE(JexJingleSessionGetRemoteCapabilities(b, &seen));
  EXPECT_EQ(seen.sources.count, 4u);
  // This gives bob's side of the update but does not accept it yet, as the state checked next
  // shows.
  JexJingleSessionSetLocalCapabilities(b, &seen);
  EXPECT_EQ(Locked(b, &JexJingleSession::inUpdate), JEX_JINGLEINUPDATE_WaitLocalAccept);
  ASSERT_TRUE(JexJingleSessionAcceptUpdate(b, true));
  ASSERT_TRUE(alice.WaitFor("update answered 1")) << alice.Dump();
  // Once the answer is in, alice has no update outstanding and could send another.
  EXPECT_FALSE(Locked(a, &JexJingleSession::outUpdatePending));
  // The new source brings no content of its own: it travels in content 2, which alice created.
  EXPECT_TRUE(bob.WaitFor("content-add 2=initiator")) << bob.Dump();

  // A content bob adds is his, the responder's (XEP-0166), in his
  // content-add and in alice's accept of it; her own stay hers.
  {
    JexVector<JexMediaDescription> lines;
    JexVectorMediaDescriptionConstructDefault(&lines, Heap());
    JexSessionCapabilitiesGetConnections(&seen, &lines);
    ASSERT_GE(JexVectorGetSize(&lines), 1u);
    JexMediaDescription added;
    // Copying an existing description gives the new content usable codecs and transports; only its
    // number has to change.
    ASSERT_NE(JexMediaDescriptionConstructCopy(&added, lines.begin), nullptr);
    // No content of the session has this number yet, so the capabilities differ from the old ones
    // by a whole new content.
    added.connectionId = 40000;
    JexVector<JexMediaDescription> one;
    JexVectorMediaDescriptionConstructDefault(&one, Heap());
    JexVectorMediaDescriptionPushBack(&one, &added);
    JexSessionCapabilities more;
    JexSessionCapabilitiesConstructCopy(&more, &seen);
    JexSessionCapabilitiesAddConnections(&more, &one);
    JexJingleSessionSetLocalCapabilities(b, &more);
    ASSERT_TRUE(alice.WaitFor("content-add 40000=responder")) << alice.Dump();
    // Up to here alice had only sent updates, so this line cannot be left over from an earlier
    // step.
    ASSERT_TRUE(alice.WaitFor("remote updated 1")) << alice.Dump();
    // Alice answers the added content with a transport of her own.
    JexSessionCapabilities answer;
    // Starts from the capabilities alice already has, screen2 included, so the answer adds the
    // content and takes nothing away.
    JexSessionCapabilitiesConstructCopy(&answer, &updated);
    JexSessionCapabilitiesAddConnections(&answer, &one);
    JexJingleSessionSetLocalCapabilities(a, &answer);
    ASSERT_TRUE(JexJingleSessionAcceptUpdate(a, true));
    ASSERT_TRUE(bob.WaitFor("update answered 1")) << bob.Dump();
    const std::string seenByBob = bob.Dump();
    // Bob sent the earlier content-accept himself and records only what he receives, so the first
    // one found is alice's.
    const size_t accept = seenByBob.find("content-accept");
    ASSERT_NE(accept, std::string::npos) << seenByBob;
    const std::string line = seenByBob.substr(accept, seenByBob.find('\n', accept) - accept);
    // The leading space ties the match to a whole content name; without it "1=initiator" would
    // also be found at the end of "11=initiator".
    EXPECT_NE(line.find(" 1=initiator"), std::string::npos) << line;
    EXPECT_NE(line.find(" 40000=responder"), std::string::npos) << line;
    JexSessionCapabilitiesDestruct(&answer);
    JexSessionCapabilitiesDestruct(&more);
    JexVectorMediaDescriptionDestruct(&one);
    JexMediaDescriptionDestruct(&added);
    JexVectorMediaDescriptionDestruct(&lines);
  }

  // Carol names bob's session: refused, the session untouched. A sid is
  // alice's and bob's; of carol, bob has no session under it.
  JexSharedPtr jingle, payload;
  ASSERT_NE(JexJingleConstructCStr(&jingle, JEX_JINGLEATTRSACTION_SessionTerminate, "s1", Heap()), nullptr);
  ASSERT_NE(JexXmppIqPayloadConstructJingle(&payload, &jingle, Heap()), nullptr);
  {
    // Captures the log for this block only, so the count below covers carol's request and nothing
    // before it.
    JexTestLogCapture log("all@all");
    EXPECT_EQ(AnswerCondition(carol.S()->C(), bob.S()->BoundJid(), &payload), "7");  // item-not-found
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "for unknown session s1 from carol@localhost"), 1)
        << log.Dump();
  }
  // Two peers' sessions under one sid are each their own (a sid is unique
  // only among its initiator's sessions).
  {
    JexJingleSessionMap map;
    ASSERT_NE(JexJingleSessionMapConstruct(&map, Heap()), nullptr);
    // There is no owner here, as these sessions serve only as entries in the map. Alice's
    // connection is passed because creation refuses a null one.
    JexJingleSession* fromDave =
        JexJingleSessionCreate("s1", "dave@localhost/a", alice.S()->C(), nullptr, nullptr, alice.S()->Timers(), Heap());
    JexJingleSession* fromErin =
        JexJingleSessionCreate("s1", "erin@localhost/a", alice.S()->C(), nullptr, nullptr, alice.S()->Timers(), Heap());
    ASSERT_NE(fromDave, nullptr);
    ASSERT_NE(fromErin, nullptr);
    EXPECT_TRUE(JexJingleSessionMapInsert(&map, fromDave));
    EXPECT_TRUE(JexJingleSessionMapInsert(&map, fromErin));
    EXPECT_FALSE(JexJingleSessionMapInsert(&map, fromErin)) << "a peer's sid is taken once";
    JexString sid, dave, erin, frank;
    JexStringConstructCStr(&sid, "s1", Heap());
    JexStringConstructCStr(&dave, "dave@localhost/a", Heap());
    JexStringConstructCStr(&erin, "erin@localhost/a", Heap());
    JexStringConstructCStr(&frank, "frank@localhost/a", Heap());
    // A session that is found comes with a reference for the caller, so every hit below is
    // released. A miss is null and needs no release.
    JexJingleSession* found = JexJingleSessionMapFind(&map, &sid, &dave);
    EXPECT_EQ(found, fromDave);
    if (found != nullptr) JexJingleSessionRelease(found);
    found = JexJingleSessionMapFind(&map, &sid, &erin);
    EXPECT_EQ(found, fromErin);
    if (found != nullptr) JexJingleSessionRelease(found);
    EXPECT_EQ(JexJingleSessionMapFind(&map, &sid, &frank), nullptr);
    // Only the entry for this sid and peer goes: dave is no longer found, while erin's session
    // under the same sid still is.
    JexJingleSessionMapRemove(&map, fromDave);
    EXPECT_EQ(JexJingleSessionMapFind(&map, &sid, &dave), nullptr);
    found = JexJingleSessionMapFind(&map, &sid, &erin);
    EXPECT_EQ(found, fromErin);
    if (found != nullptr) JexJingleSessionRelease(found);
    for (JexString* t : {&sid, &dave, &erin, &frank}) JexStringDestruct(t);
    // The map goes first. The sessions remain until the references from their creation are
    // released below.
    JexJingleSessionMapDestruct(&map);
    JexJingleSessionRelease(fromDave);
    JexJingleSessionRelease(fromErin);
  }
  JexSharedPtrDestruct(&payload);
  JexSharedPtrDestruct(&jingle);
  EXPECT_EQ(Locked(b, &JexJingleSession::state), JEX_JINGLESESSION_Active);
  // A sid bob has no session of: item-not-found from the session map.
  {
    JexSharedPtr j, p;
    ASSERT_NE(JexJingleConstructCStr(&j, JEX_JINGLEATTRSACTION_SessionInfo, "nope", Heap()), nullptr);
    ASSERT_NE(JexXmppIqPayloadConstructJingle(&p, &j, Heap()), nullptr);
    // Works as in AnswerCondition, but also looks into the error for the Jingle condition, which
    // that function does not report.
    struct Result {
      std::mutex m;
      std::string text;
    } result;
    auto cb = [](JexTransaction*, void* response, void* data) {
      JexXmppIqAnswer ans;
      auto* r = static_cast<Result*>(data);
      std::lock_guard<std::mutex> l(r->m);
      r->text = JexXmppIqAnswerRead(response, &ans) ? std::to_string(JexXmppIqAnswerGetCondition(&ans)) : "none";
      // The error, its content and the presence bit are checked in turn, since an answer may lack
      // any of them.
      auto* c = ans.error != nullptr ? (const JexXmppStanzaErrorContent*)ans.error->content.object : nullptr;
      if (c != nullptr && (c->presence & JEX_XMPPSTANZAERRORCONTENT_JINGLECONDITION) != 0)
        r->text += " unknown-session";
    };
    ASSERT_NE(JexXmppSignalingConnectionSendIqPayload(carol.S()->C(), JEX_XMPPIQATTRSTYPE_Set,
                                                      bob.S()->BoundJid().c_str(), &p, cb, &result),
              nullptr);
    std::string got;
    for (int i = 0; i < 2000 && got.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::lock_guard<std::mutex> l(result.m);
      got = result.text;
    }
    // Both parts are needed: 7 is the stanza's item-not-found, and the word after it shows that
    // the Jingle condition came along.
    EXPECT_EQ(got, "7 unknown-session");
    JexSharedPtrDestruct(&p);
    JexSharedPtrDestruct(&j);
  }

  // Alice ends it.
  ASSERT_TRUE(JexJingleSessionTerminate_(a));
  EXPECT_TRUE(bob.WaitFor("terminated 7")) << bob.Dump();
  EXPECT_TRUE(alice.WaitFor("terminate completed")) << alice.Dump();
  EXPECT_TRUE(alice.WaitFor("removed"));
  EXPECT_TRUE(bob.WaitFor("removed"));
  // The session has already ended, so a second terminate is refused instead of being sent.
  EXPECT_FALSE(JexJingleSessionTerminate_(a));
  // Every iq has had its answer: only the creator's reference is left.
  for (int i = 0; i < 200 && (References(a) != 1 || References(b) != 1); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(References(a), 1);
  EXPECT_EQ(References(b), 1);

  JexSessionCapabilitiesDestruct(&updated);
  JexSourceDestruct(&extra);
  JexStringDestruct(&id);
  JexVectorSourceDestruct(&more);
  JexSessionCapabilitiesDestruct(&seen);
  JexSessionCapabilitiesDestruct(&offer);
}

// Both initiates leave without trouble; the failure arrives later as the end of the session. The
// reason tells a refusal by the peer from an address nobody answers at.
TEST_F(JingleSessionTest, RefusedAndUnreachableInitiatesEndWithTheirReasons) {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}, {"bob", "s3cret"}};
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  // A peer holds a single session, so the second attempt needs a peer of its own, signed in as the
  // same user over another connection.
  Peer alice("alice", prosody.Port()), bob("bob", prosody.Port()), alice2("alice", prosody.Port());
  ASSERT_TRUE(alice.SignIn()) << alice.S()->Dump() << prosody.Log();
  ASSERT_TRUE(bob.SignIn()) << bob.S()->Dump();
  JexSessionCapabilities offer;
  ASSERT_TRUE(OfferCapabilities(&offer));

  // Bob's engine refuses: not-authorized, "Unauthorized" (3).
  bob.incomingResult = 1;
  JexJingleSession* a = alice.Open("s2", bob.S()->BoundJid());
  ASSERT_NE(a, nullptr);
  JexJingleSessionSetLocalCapabilities(a, &offer);
  ASSERT_TRUE(JexJingleSessionInitiate_(a, alice.L()));
  EXPECT_TRUE(bob.WaitFor("removed")) << bob.Dump();
  EXPECT_TRUE(alice.WaitFor("terminated 3")) << alice.Dump();
  // The session has left bob's map by now, but the peer's own reference keeps it alive to be read.
  EXPECT_EQ(Locked(bob.J(), &JexJingleSession::state), JEX_JINGLESESSION_Terminated);

  // Nobody at that resource: the server's service-unavailable is a
  // "Connection failure" (0).
  ASSERT_TRUE(alice2.SignIn());
  // Bob is signed in, but not with this resource, so the request cannot reach his connection.
  JexJingleSession* c = alice2.Open("s3", "bob@localhost/nobody");
  ASSERT_NE(c, nullptr);
  JexJingleSessionSetLocalCapabilities(c, &offer);
  ASSERT_TRUE(JexJingleSessionInitiate_(c, alice2.L()));
  EXPECT_TRUE(alice2.WaitFor("terminated 0")) << alice2.Dump();
  JexSessionCapabilitiesDestruct(&offer);
}

// The peer here is a separate process that joins the server as a component. The test sees its side
// only through the lines it writes to a report file.
TEST_F(JingleSessionTest, AMediaRouterComponentAcceptsTheOffer) {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}};
  // Asks the server for one more port for components; MorePort(0) below returns its number.
  o.ListenOn({"component"});
  o.hosts = "VirtualHost \"localhost\"\nComponent \"router.localhost\"\n  component_secret = \"r0uter\"\n";
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t componentPort = prosody.MorePort(0);
  // The process id keeps test runs that go on at the same time from sharing a file.
  const std::string reports = JexTestTempPath("router" + std::to_string(getpid()) + ".txt");
  // A report left by an earlier run in this process would say "ready" before
  // this router has signed in.
  unlink(reports.c_str());
  unlink((reports + ".log").c_str());
  pid_t peer = JexTestForkPeer();
  if (peer == 0) {
    int fd = open(reports.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The script writes its report lines to descriptor 3, while its normal output and errors go to
    // the log file, so the two do not mix.
    dup2(fd, 3);
    int log = open((reports + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, 1);
    dup2(log, 2);
    const std::string port = std::to_string(componentPort);
    execl("/usr/bin/python3", "python3", JEX_TEST_SOURCE_DIR "/tests/xmpp/slixmpprouter.py", port.c_str(),
          "router.localhost", "r0uter", (char*)nullptr);
    // Reached only if python3 could not be started. _exit ends the child without running the exit
    // handlers it shares with the test process.
    _exit(127);
  }
  auto read = [&](const char* suffix = "") {
    std::ifstream in(reports + suffix);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // Reads the whole report again in each round and returns the first line that begins with the
  // given text, or an empty string after 20 seconds. Lines are not used up, so an earlier one
  // matches again.
  auto waitLine = [&](const std::string& start) {
    for (int i = 0; i < 2000; ++i) {
      std::istringstream in(read());
      for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
  };
  // Kills the router and collects it on every way out of the test, including a failed assertion or
  // a skip.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{peer};
  if (waitLine("ready").empty()) GTEST_SKIP() << "the slixmpp router did not sign in: " << read(".log");
  {
    // The inner block ends alice's session and connection before the refused ones are tried.
    Peer alice("alice", prosody.Port());
    ASSERT_TRUE(alice.SignIn()) << alice.S()->Dump() << prosody.Log();
    JexSessionCapabilities offer;
    ASSERT_TRUE(OfferCapabilities(&offer));
    JexJingleSession* a = alice.Open("r1", "router.localhost");
    ASSERT_NE(a, nullptr);
    JexJingleSessionSetLocalCapabilities(a, &offer);
    ASSERT_TRUE(JexJingleSessionInitiate_(a, alice.L()));
    // What the router read of the offer: both contents with their payload
    // types, sources (the screen, on no connection of its own, goes with
    // the video), candidates and fingerprint.
    EXPECT_EQ(waitLine("jingle session-initiate"),
              "jingle session-initiate 1:audio:pt=3:src=1:cand=6:fp=actpass "
              "2:video:pt=5:src=2:cand=2:fp=-")
        << read(".log") << alice.S()->Dump() << prosody.Log();
    ASSERT_TRUE(alice.WaitFor("accepted")) << alice.Dump() << read(".log");
    JexSessionCapabilities remote;
    JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 0, false, Heap());
    ASSERT_TRUE(JexJingleSessionGetRemoteCapabilities(a, &remote));
    // Unlike the users in the first test, the router presents itself as a focus.
    EXPECT_TRUE(remote.focus);
    EXPECT_EQ(remote.connections.count, 2u);
    EXPECT_EQ(remote.sources.count, 1u);
    JexString name;
    JexStringConstructDefault(&name, Heap());
    ASSERT_TRUE(JexJingleSessionGetRemoteName(a, &name));
    EXPECT_STREQ(name.text, "router.localhost");
    JexStringDestruct(&name);
    // A source removed and added again: the router acknowledges the
    // content-remove and accepts nothing (a removal is never accepted), and
    // the content-add after it still goes out.
    {
      JexVector<JexSource> all;
      JexVectorSourceConstructDefault(&all, Heap());
      JexSessionCapabilitiesGetSources(&offer, &all);
      ASSERT_GE(JexVectorGetSize(&all), 1u);
      JexVector<JexSource> one;
      JexVectorSourceConstructDefault(&one, Heap());
      ASSERT_TRUE(JexVectorSourcePushBack(&one, &all.begin[0]));
      JexSessionCapabilities gone, less;
      // Holds just the source to be taken away and no connections, so the contents stay and only
      // that source is removed.
      JexSessionCapabilitiesConstruct(&gone, &one, nullptr, 0, false, Heap());
      ASSERT_NE(JexSessionCapabilitiesConstructCopy(&less, &offer), nullptr);
      JexSessionCapabilitiesRemove(&less, &gone, Heap());
      // What differs from the last capabilities is sent: first the missing source as a
      // content-remove, then, when the full offer is set again, a content-add.
      JexJingleSessionSetLocalCapabilities(a, &less);
      // On a timeout waitLine returns an empty string, in which rfind finds nothing, so the
      // comparison with 0 fails.
      EXPECT_EQ(waitLine("jingle content-remove").rfind("jingle content-remove", 0), 0u) << read(".log");
      JexJingleSessionSetLocalCapabilities(a, &offer);
      EXPECT_EQ(waitLine("jingle content-add").rfind("jingle content-add", 0), 0u)
          << "the update after the removal went out" << read(".log");
      JexSessionCapabilitiesDestruct(&less);
      JexSessionCapabilitiesDestruct(&gone);
      JexVectorSourceDestruct(&one);
      JexVectorSourceDestruct(&all);
    }
    ASSERT_TRUE(JexJingleSessionTerminate_(a));
    EXPECT_TRUE(alice.WaitFor("terminate completed")) << alice.Dump();
    EXPECT_EQ(waitLine("jingle session-terminate"), "jingle session-terminate");
    // The router reports what its own session-accept was answered with. Here it is a result; the
    // sessions below must bring an error instead.
    EXPECT_EQ(waitLine("accept answered"), "accept answered result");
    JexSessionCapabilitiesDestruct(&remote);
    JexSessionCapabilitiesDestruct(&offer);
  }
  // Accepts that are no acceptance, each failure reported as a protocol
  // violation (2) and the router told bad-request: one that cannot be read,
  // one that reads but names none of the codecs offered, and one whose
  // ssrc-group pairs its source with SSRC 0 (the reasons logged).
  const struct {
    // The same script serves all three, and the sid is the only thing in the request that differs
    // between them.
    const char* sid;
    const char* reason;  // logged as an error; null: none looked for
  } refused[] = {{"bad1", nullptr},
                 {"unknown1", "Description refused: content 1 names no codec this side offered"},
                 {"group1", "Description refused: an ssrc-group names SSRC 0 (0)"}};
  auto errors = [&] {
    const std::string text = read();
    size_t n = 0;
    // Counts the matches by searching on from one character past the last one found.
    for (size_t at = text.find("accept answered error"); at != std::string::npos;
         at = text.find("accept answered error", at + 1))
      ++n;
    return n;
  };
  // The report is never cleared, so counting starts from what is already there, and each session
  // must add exactly one.
  size_t expected = errors();
  for (const auto& k : refused) {
    SCOPED_TRACE(k.sid);
    // A new capture for each session, so that a reason logged for one cannot pass for the next.
    JexTestLogCapture log("all@all");
    ++expected;  // this session's accept answered with an error
    Peer again("alice", prosody.Port());
    ASSERT_TRUE(again.SignIn());
    JexSessionCapabilities offer;
    ASSERT_TRUE(OfferCapabilities(&offer));
    JexJingleSession* c = again.Open(k.sid, "router.localhost");
    ASSERT_NE(c, nullptr);
    JexJingleSessionSetLocalCapabilities(c, &offer);
    ASSERT_TRUE(JexJingleSessionInitiate_(c, again.L()));
    EXPECT_TRUE(again.WaitFor("terminated 2")) << again.Dump();
    // Shows that something did not happen, so it waits only 50 rounds, half a second, instead of
    // 20 seconds.
    EXPECT_FALSE(again.WaitFor("accepted", 50));
    if (k.reason != nullptr) {
      EXPECT_GE(log.Count(JEX_LOGLEVEL_ERROR, k.reason), 1) << log.Dump();
    }
    // The router writes from its own process and may be later than alice's callback, so the count
    // is polled before it is compared.
    for (int i = 0; i < 2000 && errors() < expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(errors(), expected) << read();
    JexSessionCapabilitiesDestruct(&offer);
  }
}

TEST(JingleSessionStateTest, NamesAndConstructionWithoutConnection) {
  EXPECT_STREQ(JexJingleSessionStateName(JEX_JINGLESESSION_WaitRemoteAccept), "wait remote accept");
  // 9 is not a state, and the name function answers with a placeholder rather than a null pointer.
  EXPECT_STREQ(JexJingleSessionStateName(9), "?");
  // Without a connection a session cannot be created, whatever the other arguments are.
  EXPECT_EQ(JexJingleSessionCreate("s", "peer@x", nullptr, nullptr, nullptr, nullptr, Heap()), nullptr);
}

// Creates the session with an allocator whose allocations are made to fail, to show that creation
// returns null and gives back what it had already taken.
TEST(JingleSessionStateTest, CreationUndoesOnAllocationFailure) {
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstruct(&timers, "JingleT", JexThreadGetNormalPriority(), 1, Heap()), nullptr);
  // Construction never touches the connection: any non-null one will do.
  auto* connection = reinterpret_cast<JexXmppSignalingConnection*>(&timers);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexJingleSession* s =
        JexJingleSessionCreate("a-session-id-of-some-length", "router@conference.example.com/media",
                               connection, nullptr, nullptr, &timers, a);
    // False reports that creation failed under this allocator, true that it went through. The
    // session is then released, so its memory must come back as well.
    if (s == nullptr) return false;
    JexJingleSessionRelease(s);
    return true;
  });
  // The sessions were given these timers, so the manager is destructed only after the last one is
  // gone.
  JexTimerManagerDestruct(&timers);
}

}  // namespace

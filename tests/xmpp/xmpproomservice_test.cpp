// The room service's inbound half without a server: presences, messages
// and room iq requests as a component receives them, each row checked for
// the calls the room host gets and, for requests, the reply the service
// would send. Hostile or malformed stanzas (no sender, a bare room, a PIN
// of the wrong type or length, a request without its parts) get their
// error or are dropped, never a crash.
#include "common/heap.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "xmpp/xmpproomservicehost.h"
#include "xmpp/xmppsession.h"

namespace xmpproomservice_test {

namespace {

// The first stanza of a text, as a handle.
struct Stanza {
  // A null refCount means that no stanza has been read. Collect, Read and the destructor all go by
  // it, so the handle has to start out zeroed.
  JexSharedPtr h{};
  ~Stanza() {
    if (h.refCount != nullptr) JexSharedPtrDestruct(&h);
  }
  // Takes a reference of its own, because the stanza is used after Read has destructed the parser.
  // Later stanzas in the same text are ignored, which also keeps the first reference from being
  // overwritten and lost.
  static void Collect(void* user, const char*, const char*, const JexSharedPtr* got) {
    Stanza* s = static_cast<Stanza*>(user);
    if (s->h.refCount == nullptr) JexSharedPtrConstructCopy(&s->h, got);
  }
  // The text is fed without a stream header, so each stanza declares its own namespace. Input that
  // parses but never completes a stanza counts as a failure too.
  bool Read(const std::string& text) {
    JexXmppStreamParser p;
    if (JexXmppStreamParserConstruct(&p, &Collect, this, Heap()) == nullptr) return false;
    const bool ok = JexXmppStreamParserFeed(&p, text.data(), text.size());
    JexXmppStreamParserDestruct(&p);
    return ok && h.refCount != nullptr;
  }
};

// A room service over a connection that never connects: what it sends is
// refused, what it hears goes to the host.
class Offline {
 public:
  // Built from the inside out: the service needs the session's connection, the host needs the
  // service, and the listener is set once the host exists.
  Offline() : session_("rooms.localhost", "secret", JEX_LOGINTYPE_Password, 9) {
    EXPECT_NE(JexXmppRoomServiceConstruct(&s_, session_.C(), Heap()), nullptr);
    host_ = new RoomHost(&s_);
    JexXmppRoomServiceSetListener(&s_, host_->Listener());
  }
  // The listener is taken off before the host is deleted, so the service never holds a pointer to
  // a dead host. The session is a member and goes after this body, so it outlives the service that
  // uses it.
  ~Offline() {
    JexXmppRoomServiceSetListener(&s_, nullptr);
    delete host_;
    JexXmppRoomServiceDestruct(&s_);
  }
  JexXmppRoomService* S() { return &s_; }
  RoomHost* Host() { return host_; }
  // Runs a request through an entry point; the reply as written.
  std::string Request(void (*entry)(JexXmppRoomService*, const JexSharedPtr*, JexSharedPtr*),
                      const std::string& text) {
    Stanza request;
    EXPECT_TRUE(request.Read(text)) << text;
    JexSharedPtr reply;
    // The entry points fill in a reply that the caller has prepared as a result. Its id "r1"
    // differs from the request's "q1", so the reply's id does not come from the request.
    EXPECT_NE(JexXmppIqConstructCStr(&reply, "r1", JEX_XMPPIQATTRSTYPE_Result, Heap()), nullptr);
    // The entry point may turn the prepared result into an error, so only the written text tells
    // how the request went.
    entry(&s_, &request.h, &reply);
    JexString out;
    JexStringConstructDefault(&out, Heap());
    // Written while the service still exists and then copied, so the returned text depends on
    // neither the reply nor its buffer.
    EXPECT_TRUE(JexXmppIqWriteClient(&reply, 0, &out));
    std::string written(out.text, out.length);
    JexStringDestruct(&out);
    JexSharedPtrDestruct(&reply);
    return written;
  }

 private:
  Session session_;
  JexXmppRoomService s_;
  RoomHost* host_;
};

// All lower case, the form in which the host is expected to hear the room whatever the case in the
// stanza.
const char kRoom[] = "room@rooms.localhost";

std::string Presence(const std::string& attrs, const std::string& children = "") {
  return "<presence xmlns='jabber:client' " + attrs + ">" + children + "</presence>";
}
// An empty sender leaves the attribute out altogether instead of writing an empty one; the rows
// about missing senders depend on that.
std::string Message(const std::string& children, const std::string& from = "alice@localhost/desk") {
  return "<message xmlns='jabber:client' type='groupchat' to='room@rooms.localhost'" +
         (from.empty() ? std::string() : " from='" + from + "'") + ">" + children + "</message>";
}
// 32 bytes of 'A' and of 'B', and 31 bytes, in base64.
const char kPin32[] = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=";
const char kNonce32[] = "QkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkI=";
// Still valid base64, so a row using it fails on the decoded length alone and not on the decoding.
const char kPin31[] = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQ==";
// Always includes a nonce and the timestamp, so rows vary only the type and the PIN. The row about
// a missing nonce has to write its element by hand.
std::string Pin(const std::string& type, const std::string& pin) {
  return "<pin xmlns='http://jabber.org/protocol/muc#admin' type='" + type +
         "' clearance='nonmember'><pin>" + pin + "</pin><nonce>" + kNonce32 +
         "</nonce><timestamp>77</timestamp></pin>";
}

// An empty list of lines is an expectation of its own: the host must not hear anything. For a
// rejected join it goes with one reject, for an ignored stanza with none.
struct InboundRow {
  const char* name;
  std::string stanza;
  std::vector<std::string> lines;  // what the host hears, in order
  int rejects;                     // Reject calls (logged)
};

TEST(XmppRoomServiceTest, PresencesAndMessagesBecomeHostCalls) {
  // Mixed case in the room's address, while the expected lines hold kRoom: the address is brought
  // to lower case before the host sees it. The resource "alice" is the nickname asked for.
  const std::string joinAttrs = "from='alice@localhost/desk' to='Room@Rooms.localhost/alice'";
  // The leading blank lets it follow the room in an expected line. Room traffic reaches the host
  // with the sender's full address, resource included.
  const std::string user = " alice@localhost/desk";
  const std::string room = std::string(kRoom);
  // In a join line "maxstanzas=0" and "maxstanzas=-" differ: the first asks for no history, the
  // second did not say. A JSON object addressed to the room becomes an application message only
  // when the stanza is not groupchat; the array "[1]" stays an ordinary message. The body is
  // passed on unchanged, hence the two blanks after "id=r1", one of them the body's own.
  const std::vector<InboundRow> rows = {
      {"join with history of no stanzas",
       Presence(joinAttrs,
                "<x xmlns='http://jabber.org/protocol/muc'><history maxstanzas='0'/></x>"),
       {"join " + room + " alice alice@localhost/desk maxstanzas=0 pin=0 props=0",
        "occupants for alice@localhost/desk", "accepted alice@localhost/desk"},
       0},
      {"join with a PIN response",
       Presence(joinAttrs, Pin("response", kPin32)),
       {"join " + room + " alice alice@localhost/desk maxstanzas=- pin=1 props=0",
        "occupants for alice@localhost/desk", "accepted alice@localhost/desk"},
       0},
      {"a PIN challenge instead of a response is rejected",
       Presence(joinAttrs, Pin("challenge", kPin32)),
       {},
       1},
      {"a PIN response of 31 bytes is rejected",
       Presence(joinAttrs, Pin("response", kPin31)),
       {},
       1},
      {"a PIN response without its nonce is rejected",
       Presence(joinAttrs,
                "<pin xmlns='http://jabber.org/protocol/muc#admin' type='response'><pin>" +
                    std::string(kPin32) + "</pin></pin>"),
       {},
       1},
      {"presence to the bare room is ignored",
       Presence("from='alice@localhost/desk' to='room@rooms.localhost'"),
       {},
       0},
      {"subscribe is ignored", Presence(joinAttrs + " type='subscribe'"), {}, 0},
      {"presence without a sender is ignored", Presence("to='room@rooms.localhost/alice'"), {}, 0},
      {"a show is a presence change",
       Presence(joinAttrs, "<show>away</show><status>brb</status>"),
       {"presence " + room + user + " 3 brb"},
       0},
      {"leave of somebody not in the room",
       Presence(joinAttrs + " type='unavailable'"),
       {"leave " + room + user},
       0},
      {"body with composing: one message, not active",
       Message("<body>hello</body><composing xmlns='http://jabber.org/protocol/chatstates'/>"),
       {"message " + room + user + " hello active=0"},
       0},
      {"body with active",
       Message("<body>hi</body><active xmlns='http://jabber.org/protocol/chatstates'/>"),
       {"message " + room + user + " hi active=1"},
       0},
      {"only paused",
       Message("<paused xmlns='http://jabber.org/protocol/chatstates'/>"),
       {"state " + room + user + " 4"},
       0},
      {"a receipt",
       Message("<received xmlns='urn:xmpp:receipts' id='42'/>"),
       {"receipt " + room + user + " 42"},
       0},
      {"a receipt without id is skipped", Message("<received xmlns='urn:xmpp:receipts'/>"), {}, 0},
      {"a subject", Message("<subject>Plans</subject>"), {"subject " + room + user + " Plans"}, 0},
      {"an invitation asks the host",
       Message("<x xmlns='http://jabber.org/protocol/muc#user'><invite to='bob@localhost/x'>"
               "<reason>come</reason></invite></x>"),
       {"may invite " + room + " alice@localhost bob@localhost"},
       0},
      {"a decline is forwarded without the host",
       Message(
           "<x xmlns='http://jabber.org/protocol/muc#user'><decline to='carol@localhost'/></x>"),
       {},
       0},
      {"a message without a sender is dropped", Message("<body>who</body>", ""), {}, 0},
      {"a JSON request to the room itself is an application message",
       "<message xmlns='jabber:client' type='normal' id='r1' to='room@rooms.localhost' "
       "from='alice@localhost/desk'><body> {\"category\":\"moderation\"}</body></message>",
       {"app " + room + user + " id=r1  {\"category\":\"moderation\"}"},
       0},
      {"without an id too",
       "<message xmlns='jabber:client' to='room@rooms.localhost' "
       "from='alice@localhost/desk'><body>{}</body></message>",
       {"app " + room + user + " id= {}"},
       0},
      {"the same body as groupchat stays a room message",
       Message("<body>{\"category\":\"moderation\"}</body>"),
       {"message " + room + user + " {\"category\":\"moderation\"} active=0"},
       0},
      {"a text that is no JSON object stays a message",
       "<message xmlns='jabber:client' type='normal' to='room@rooms.localhost' "
       "from='alice@localhost/desk'><body>[1]</body></message>",
       {"message " + room + user + " [1] active=0"},
       0},
  };
  for (const InboundRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh service and host for each row, so no calls or occupants carry over from the one
    // before.
    Offline o;
    // Opened after the service is built, so what is logged during construction is not counted.
    JexTestLogCapture log("all@JexSignaling");
    Stanza stanza;
    ASSERT_TRUE(stanza.Read(row.stanza)) << row.stanza;
    // The stanza's first characters choose the entry point; rows that are not presences are
    // messages.
    if (row.stanza.rfind("<presence", 0) == 0)
      JexXmppRoomServiceProcessPresence(o.S(), &stanza.h);
    else
      JexXmppRoomServiceProcessMessage(o.S(), &stanza.h);
    // Compares the whole list, so an extra call, a missing one or a different order fails the row.
    EXPECT_EQ(o.Host()->Lines(), row.lines) << o.Host()->Dump();
    // With no connection a reject cannot be seen on the wire, so it is counted in the log. Rows
    // expecting 0 also make sure that ignored stanzas do not cause one.
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "alice: Reject"), row.rejects) << log.Dump();
  }
}

struct RequestRow {
  const char* name;
  // Each kind of request has its own entry point, called directly, so the dispatch by payload is
  // not part of these tests.
  void (*entry)(JexXmppRoomService*, const JexSharedPtr*, JexSharedPtr*);
  std::string type;
  std::string payload;
  std::vector<std::string> lines;     // what the host hears
  // Pieces instead of the full text, so a row does not depend on attribute order or on elements it
  // is not about.
  std::vector<std::string> replyHas;  // pieces of the written reply
  // With an empty replyHas this is what proves success, usually by the absence of "<error".
  std::vector<std::string> replyLacks;
  // Maps the name of a host call to the result code the host gives back; calls not named succeed.
  // What a code becomes depends on the call: 4 from getConfiguration is forbidden, 5 from setLock
  // is AlreadyLocked, 5 from setConfiguration is BadProperties.
  std::map<std::string, int32_t> results;
  // The lock state the host reports when asked; 1 is written as "locked". Only the row that reads
  // the lock sets it.
  int32_t lockedState;
};

// As with Message, an empty sender omits the attribute, which the test for missing addresses uses.
std::string Iq(const std::string& type, const std::string& payload,
               const std::string& from = "alice@localhost/desk") {
  return "<iq xmlns='jabber:client' id='q1' type='" + type + "' to='room@rooms.localhost'" +
         (from.empty() ? std::string() : " from='" + from + "'") + ">" + payload + "</iq>";
}

// These openings are left unclosed; a row adds its children and the closing tag.
const char kOwner[] = "<query xmlns='http://jabber.org/protocol/muc#owner'>";
const char kAdmin[] = "<query xmlns='http://jabber.org/protocol/muc#admin'>";
const char kHistory[] = "<query xmlns='http://xml.zelkaclient.invalid/ns/JexXmppMucHistory.xsd'>";

TEST(XmppRoomServiceTest, RoomRequestsAreAnsweredFromTheHost) {
  // Most room requests name the requester by bare address, although the iq comes from
  // alice@localhost/desk. Creating a room passes the resource separately and starting media passes
  // the full address, so those rows spell out their lines.
  const std::string who = " " + std::string(kRoom) + " alice@localhost";
  // Owner queries report a failed room creation inside a result, as in
  // "<result>DuplicateName</result>", and leave out the room id. Other failures, such as a refused
  // configuration, become iq errors.
  auto owner = &JexXmppRoomServiceProcessMucOwnerQuery;
  // Clearance changes are checked as a whole before the host is asked: when the last item has no
  // jid, nothing is set for bob either. A role of none is different, as it kicks while the items
  // are being read, so the kick stands even if a later item makes the request fail.
  auto admin = &JexXmppRoomServiceProcessMucAdminQuery;
  // Holds a single setting, the room's name, which the host's lines show as "name=Blue". The same
  // form serves a plain submission and one nested in createRoom.
  const std::string form =
      "<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'>"
      "<value>http://jabber.org/protocol/muc#roomconfig</value></field>"
      "<field var='muc#roomconfig_roomname'><value>Blue</value></field></x>";
  // Without a roomId, createRoom takes three host calls in order: a unique name, the creation
  // under it, then the form. If the form is refused the room id is not returned. The PIN row shows
  // decoding: "first=65" is the byte 'A', so the host gets raw bytes, not base64. Text that does
  // not decode is answered with not-acceptable and never reaches the host, and neither does a
  // negative message id.
  const std::vector<RequestRow> rows = {
      {"configuration form",
       owner,
       "get",
       std::string(kOwner) + "</query>",
       {"get configuration" + who},
       {"Room Configuration", "Hit me with your best shot.", "muc#roomconfig_roomname"},
       {},
       {},
       0},
      {"configuration refused by the host",
       owner,
       "get",
       std::string(kOwner) + "</query>",
       {"get configuration" + who},
       {"<forbidden"},
       {},
       {{"getConfiguration", 4}},
       0},
      {"configuration submitted",
       owner,
       "set",
       std::string(kOwner) + form + "</query>",
       {"set configuration" + who + " name=Blue"},
       {},
       {"<error"},
       {},
       0},
      {"a form without fields is the empty result",
       owner,
       "set",
       std::string(kOwner) + "<x xmlns='jabber:x:data' type='submit'/></query>",
       {},
       {},
       {"<query", "<error"},
       {},
       0},
      {"destroy is not implemented",
       owner,
       "set",
       std::string(kOwner) + "<destroy/></query>",
       {},
       {"<feature-not-implemented", "cancel"},
       {},
       {},
       0},
      {"a room created under its id",
       owner,
       "set",
       std::string(kOwner) +
           "<createRoom><roomId>blue@rooms.localhost</roomId></createRoom></query>",
       {"create blue@rooms.localhost junk alice@localhost desk"},
       {"<roomId>blue@rooms.localhost</roomId>", "<result>OK</result>"},
       {},
       {},
       0},
      {"a duplicate room",
       owner,
       "set",
       std::string(kOwner) +
           "<createRoom><roomId>blue@rooms.localhost</roomId></createRoom></query>",
       {"create blue@rooms.localhost junk alice@localhost desk"},
       {"<result>DuplicateName</result>"},
       {"<roomId>"},
       {{"create", 3}},
       0},
      {"a room created under a made-up id, its form refused",
       owner,
       "set",
       std::string(kOwner) + "<createRoom>" + form + "</createRoom></query>",
       {"unique alice@localhost", "create r-17@rooms.localhost junk alice@localhost desk",
        "set configuration r-17@rooms.localhost alice@localhost name=Blue"},
       {"<result>BadProperties</result>", "muc#roomconfig_roomname"},
       {"<roomId>"},
       {{"setConfiguration", 5}},
       0},
      {"a unique room name",
       &JexXmppRoomServiceProcessUniqueRequest,
       "get",
       "<unique xmlns='http://jabber.org/protocol/muc#unique'/>",
       {"unique alice@localhost"},
       {">r-17</unique>"},
       {},
       {},
       0},
      {"clearances listed",
       admin,
       "get",
       std::string(kAdmin) + "<item affiliation='admin'/></query>",
       {"list clearances" + who + " mask=16"},
       {"jid=\"dave@localhost\"", "affiliation=\"admin\"", "role=\"moderator\""},
       {},
       {},
       0},
      {"a change whose last item has no jid",
       admin,
       "set",
       std::string(kAdmin) +
           "<item jid='bob@localhost' affiliation='member'/><item affiliation='admin'/></query>",
       {},
       {"<not-acceptable"},
       {},
       {},
       0},
      {"an item without jid before one with a role",
       admin,
       "set",
       std::string(kAdmin) +
           "<item affiliation='admin'/><item jid='bob@localhost' role='participant'/></query>",
       {"set clearances" + who + " bob@localhost=2"},
       {},
       {"<error"},
       {},
       0},
      {"role none kicks at once though a later item fails",
       admin,
       "set",
       std::string(kAdmin) + "<item jid='bob@localhost' role='none'><reason>Spam</reason></item>"
                             "<item jid='carol@localhost' role='visitor'/></query>",
       {"kick" + who + " bob@localhost Spam"},
       {"<not-acceptable"},
       {},
       {},
       0},
      {"a refused kick",
       admin,
       "set",
       std::string(kAdmin) + "<item jid='bob@localhost' role='none'/></query>",
       {"kick" + who + " bob@localhost (null)"},
       {"<forbidden"},
       {},
       {{"kick", 4}},
       0},
      {"a nick in a change",
       admin,
       "set",
       std::string(kAdmin) + "<item jid='bob@localhost' nick='b' affiliation='member'/></query>",
       {},
       {"<not-acceptable"},
       {},
       {},
       0},
      {"lock state of a locked room",
       admin,
       "get",
       std::string(kAdmin) + "<lock/></query>",
       {"get lock" + who},
       {"status=\"locked\"", "<sequence>7</sequence>"},
       {},
       {},
       1},
      {"locking a locked room",
       admin,
       "set",
       std::string(kAdmin) + "<lock status='locked'/></query>",
       {"set lock" + who + " 1"},
       {"status=\"AlreadyLocked\"", "<sequence>8</sequence>"},
       {},
       {{"setLock", 5}},
       0},
      {"a lock set to another status",
       admin,
       "set",
       std::string(kAdmin) + "<lock status='AlreadyLocked'/></query>",
       {},
       {"<service-unavailable"},
       {},
       {},
       0},
      {"a PIN asked for a clearance that has none",
       admin,
       "get",
       std::string(kAdmin) + "<pin type='query' clearance='owner'/></query>",
       {"get configuration" + who},
       {"<forbidden"},
       {},
       {},
       0},
      {"a PIN response",
       admin,
       "set",
       std::string(kAdmin) + "<pin type='response' clearance='moderator'><pin>" + kPin32 +
           "</pin><nonce>" + kNonce32 + "</nonce><timestamp>77</timestamp></pin></query>",
       {"check pin" + who + " clearance=3 first=65 stamp=77"},
       {"type=\"response\"", "clearance=\"moderator\""},
       {},
       {},
       0},
      {"an undecodable PIN response",
       admin,
       "set",
       std::string(kAdmin) + "<pin type='response' clearance='member'><pin>!!</pin><nonce>" +
           kNonce32 + "</nonce></pin></query>",
       {},
       {"<not-acceptable"},
       {},
       {},
       0},
      {"history from a message id",
       &JexXmppRoomServiceProcessHistoryQuery,
       "get",
       std::string(kHistory) +
           "<gethistory before='5'><apexmessageid>40</apexmessageid></gethistory></query>",
       {"history" + who + " kind=0 anchor=40 before=5 after=0"},
       {"count=\"9\"", "messageid=\"41\"", "from=\"room@rooms.localhost/carol\"",
        "ofrom=\"carol@localhost\"", "type=\"mediastart\"", "timestamp=\"2023-11-14T22:13:20Z\""},
       {},
       {},
       0},
      {"history from a negative message id",
       &JexXmppRoomServiceProcessHistoryQuery,
       "get",
       std::string(kHistory) + "<gethistory><apexmessageid>-1</apexmessageid></gethistory></query>",
       {},
       {"<not-acceptable"},
       {},
       {},
       0},
      {"history without gethistory",
       &JexXmppRoomServiceProcessHistoryQuery,
       "get",
       std::string(kHistory) + "<history count='1'/></query>",
       {},
       {"<not-acceptable"},
       {},
       {},
       0},
      {"message cursors",
       &JexXmppRoomServiceProcessMessageCursorQuery,
       "get",
       "<query xmlns='http://xml.zelkaclient.invalid/ns/JexXmppMessageCursor.xsd'><getcursor>"
       "<participant>bob@localhost</participant></getcursor></query>",
       {"cursors" + who + " bob@localhost"},
       {"participant=\"carol@localhost\"", "pos=\"12\""},
       {},
       {},
       0},
      {"media start refused",
       &JexXmppRoomServiceProcessMediaStart,
       "set",
       "<start xmlns='http://xml.zelkaclient.invalid/ns/JexXmppMucMedia.xsd'/>",
       {"start media " + std::string(kRoom) + " alice@localhost/desk with start"},
       {"<forbidden"},
       {},
       {{"startMedia", 4}},
       0},
  };
  for (const RequestRow& row : rows) {
    SCOPED_TRACE(row.name);
    Offline o;
    // Both settings must be in place before the request runs, since the host answers from them
    // during the call.
    o.Host()->results = row.results;
    o.Host()->lockedState = row.lockedState;
    const std::string reply = o.Request(row.entry, Iq(row.type, row.payload));
    EXPECT_EQ(o.Host()->Lines(), row.lines) << o.Host()->Dump();
    // The reply is put in the failure message because the host's lines alone do not show which
    // error was written.
    for (const std::string& piece : row.replyHas)
      EXPECT_NE(reply.find(piece), std::string::npos) << piece << " in " << reply;
    for (const std::string& piece : row.replyLacks)
      EXPECT_EQ(reply.find(piece), std::string::npos) << piece << " in " << reply;
  }
}

TEST(XmppRoomServiceTest, RequestsWithoutAddressesOrListenerAreRefused) {
  Offline o;
  // No sender: bad-request, nothing asked.
  std::string reply = o.Request(&JexXmppRoomServiceProcessMucAdminQuery,
                                Iq("get", std::string(kAdmin) + "<lock/></query>", ""));
  // The sender is checked before the host is involved: the same lock query is answered from the
  // host when it has an address.
  EXPECT_NE(reply.find("<bad-request"), std::string::npos) << reply;
  EXPECT_TRUE(o.Host()->Lines().empty());
  // Without a listener every request is service-unavailable.
  JexXmppRoomServiceSetListener(o.S(), nullptr);
  // One text carries both a cursor query and a unique element, so the same request can be given to
  // each of these entry points.
  for (auto entry : {&JexXmppRoomServiceProcessUniqueRequest, &JexXmppRoomServiceProcessMediaStart,
                     &JexXmppRoomServiceProcessMessageCursorQuery}) {
    reply = o.Request(entry, Iq("get",
                                "<query xmlns='http://xml.zelkaclient.invalid/ns/"
                                "JexXmppMessageCursor.xsd'><getcursor/></query>"
                                "<unique xmlns='http://jabber.org/protocol/muc#unique'/>"));
    EXPECT_NE(reply.find("<service-unavailable"), std::string::npos) << reply;
  }
  // Room creation is the exception: even without a listener it answers in its own format, a result
  // element, and not with service-unavailable.
  reply = o.Request(&JexXmppRoomServiceProcessMucOwnerQuery,
                    Iq("set", std::string(kOwner) + "<createRoom/></query>"));
  EXPECT_NE(reply.find("<result>MiscError</result>"), std::string::npos) << reply;
}

TEST(XmppRoomServiceTest, OperationsRefuseMissingArguments) {
  Offline o;
  // The zeroed handle stands for an occupant that is not there.
  JexSharedPtr alice, none{};
  ASSERT_NE(JexXmppRoomOccupantConstruct(&alice, "alice", kRoom, "alice@localhost",
                                         "alice@localhost/desk", "alice", nullptr, Heap()),
            nullptr);
  // The operations are called through the service's table, the way a room host reaches them.
  const JexXmppRoomServiceOps* ops = o.S()->ops;
  // A message id of 0 is refused and 3 accepted between the same two occupants, so the id alone
  // makes the difference.
  EXPECT_FALSE(ops->sendMessageAck(o.S(), &alice, &alice, 0));
  EXPECT_FALSE(ops->sendMessageAck(o.S(), &alice, &none, 3));
  // True although nothing is connected: this result says that the arguments were accepted, not
  // that anything was sent.
  EXPECT_TRUE(ops->sendMessageAck(o.S(), &alice, &alice, 3));
  // 5 lies just above 4, the highest state accepted here and the one a paused element reads as. 9
  // and -1 check values further out and below zero.
  EXPECT_FALSE(ops->sendChatState(o.S(), &alice, &alice, 5));
  EXPECT_FALSE(ops->sendChatState(o.S(), &alice, &alice, 9));
  EXPECT_FALSE(ops->sendChatState(o.S(), &alice, &alice, -1));
  EXPECT_TRUE(ops->sendChatState(o.S(), &alice, &alice, 4));
  // Not connected: the sends that pass the connection's result on fail.
  JexSharedPtr member;
  ASSERT_NE(
      JexXmppRoomServiceMemberConstruct(&member, &alice, JEX_ROOMCLEARANCE_OWNER, 0, "", Heap()),
      nullptr);
  // Here the arguments are complete, so the false comes from the missing connection, in contrast
  // to the acknowledgement above.
  EXPECT_FALSE(ops->sendPresence(o.S(), &alice, &member, 0));
  EXPECT_TRUE(ops->notifyJoined(o.S(), &alice, &member, 0));  // the member is the recipient
  EXPECT_FALSE(ops->reject(o.S(), &alice, 9));
  // Opened only now, so warnings from the calls before it cannot add to the count.
  JexTestLogCapture log("all@JexSignaling");
  // Nothing is returned for an unexpected state; the warning is the only sign that it was noticed.
  ops->sendMediaState(o.S(), &alice, 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Unexpected media state: 1"), 1) << log.Dump();
  // The member was built on the occupant's handle and is released before it. Each handle made here
  // is destructed exactly once.
  JexSharedPtrDestruct(&member);
  JexSharedPtrDestruct(&alice);
}

TEST(XmppRoomServiceTest, RecordsUnwindWhenMemoryRunsOut) {
  // An empty handle for the properties, kept outside the callback so that it takes no part in the
  // allocations being failed.
  JexSharedPtr props{};
  // The callback has to draw all its memory from the allocator it is given, return false when a
  // construction is refused, and by then have released everything it had built.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexSharedPtr occupant, member;
    if (JexXmppRoomOccupantConstruct(&occupant, "alice", kRoom, "alice@localhost",
                                     "alice@localhost/desk", "alice", &props, a) == nullptr)
      return false;
    if (JexXmppRoomServiceMemberConstruct(&member, &occupant, JEX_ROOMCLEARANCE_MEMBER, 0, "here",
                                          a) == nullptr) {
      // Only the occupant exists at this point. The member's constructor failed, so there is no
      // member handle to destruct.
      JexSharedPtrDestruct(&occupant);
      return false;
    }
    // Starts as an empty list that knows its allocator and has no storage yet, so the first push
    // already has to allocate.
    JexVector<JexXmppRoomClearanceEntry> list{a, nullptr, nullptr, nullptr};
    bool ok = true;
    // Adds up to six entries, so that a refusal can also hit a list that already holds some. Stops
    // at the first failed push.
    for (int i = 0; ok && i < 6; ++i) ok = JexXmppRoomClearanceListPushBack(&list, "x@y", i);
    // Runs after a failed push too, since the entries added before it still have to be released.
    JexXmppRoomClearanceListDestruct(&list);
    JexSharedPtrDestruct(&member);
    JexSharedPtrDestruct(&occupant);
    // Returned only after everything is released, so success and a failed push leave by the same
    // path.
    return ok;
  });
}

}  // namespace

}  // namespace xmpproomservice_test

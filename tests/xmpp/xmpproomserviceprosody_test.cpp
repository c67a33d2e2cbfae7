// The room service hosting rooms on a component of a Prosody server the
// test starts, joined by three python3-slixmpp users: occupant and self
// presences with their status codes, a message with its receipt and echo,
// chat states, a subject, an invitation and its decline forwarded by the
// room, a join refused with room-locked, an affiliation change, a kick
// with its reason, a lock query and a leave. Then the operations that no
// user request leads to, as a listening user receives them: configuration
// and lock notices, history-style messages, the conference description
// and media state, a rejection with an entry-PIN challenge and without,
// and an anonymous room's join.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fstream>
#include <sstream>

#include "common/heap.h"
#include "common/logcapture.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "jex/os/jexproperties.h"
#include "common/prosodyserver.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"
#include "xmpp/xmpproomservicehost.h"
#include "xmpp/xmppteststack.h"

namespace {

// A component connection that hands room stanzas to its room service, as
// the XMPP service's dispatchers do.
class RoomComponent {
 public:
  // The connection is built first, then the room service on top of it, then the host that listens
  // to the service. The constructor gives up its remote entity and credentials as soon as the
  // connection exists, so nothing later in this class may use them. A failed build is only
  // recorded by the EXPECT; Connect checks built_ and returns false in that case.
  RoomComponent(const char* jid, const char* secret, uint16_t port) {
    JexLoginCredentials credentials;
    JexLoginCredentialsConstruct(&credentials, jid, secret, JEX_LOGINTYPE_Password, "", Heap());
    JexRemoteEntity* remote = stack_.RemoteTo(port);
    built_ = JexXmppSignalingConnectionConstruct(&c_, &kOwnerOps, this, remote, false, "localhost",
                                                 &credentials, stack_.Timers(), Heap()) != nullptr;
    JexRemoteEntityRelease(remote);
    JexLoginCredentialsDestruct(&credentials);
    EXPECT_TRUE(built_);
    EXPECT_NE(JexXmppRoomServiceConstruct(&rooms_, &c_, Heap()), nullptr);
    host_ = new RoomHost(&rooms_);
    JexXmppRoomServiceSetListener(&rooms_, host_->Listener());
  }
  // Teardown runs from the callers down to what they call: the listener is detached, the timers
  // and the stack are stopped, and only then are the host and the service destroyed. The service
  // was constructed with a pointer to the connection, so the connection goes last.
  ~RoomComponent() {
    JexXmppRoomServiceSetListener(&rooms_, nullptr);
    if (built_) {
      JexXmppSignalingConnectionStopTimers(&c_);
      JexXmppSignalingStackStop(stack_.Stack());
    }
    delete host_;
    JexXmppRoomServiceDestruct(&rooms_);
    if (built_) JexXmppSignalingConnectionDestruct(&c_);
  }
  // A zero result from the connect call only means that the attempt has begun. Success is the
  // Connected callback setting the flag, which is polled 2000 times at 10 ms, so the wait gives up
  // after about 20 s.
  bool Connect() {
    if (!built_ || JexXmppSignalingConnectionConnect(&c_) != 0) return false;
    for (int i = 0; i < 2000; ++i) {
      if (connected_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  RoomHost* Host() { return host_; }
  JexXmppRoomService* Service() { return &rooms_; }

 private:
  // The owner is the this pointer given to the connection in the constructor, so a RoomComponent
  // has to stay at one address for as long as the connection exists.
  static RoomComponent* Of(void* owner) { return static_cast<RoomComponent*>(owner); }
  static void Connected(void* owner) { Of(owner)->connected_ = true; }
  static void Presence(void* owner, const JexSharedPtr* p) {
    JexXmppRoomServiceProcessPresence(&Of(owner)->rooms_, p);
  }
  static void Message(void* owner, const JexSharedPtr* m) {
    JexXmppRoomServiceProcessMessage(&Of(owner)->rooms_, m);
  }
  // The first payload of a known kind decides which room service handler fills the reply, and the
  // walk ends there. Payloads of other kinds are passed over, and when none is known the reply is
  // left as it came in.
  static void Iq(void* owner, const JexSharedPtr* request, JexSharedPtr* reply) {
    JexXmppRoomService* s = &Of(owner)->rooms_;
    const JexXmppIqElement* e = (const JexXmppIqElement*)request->object;
    for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p) {
      switch (((const JexXmppIqPayloadRecord*)p->object)->kind) {
        case JEX_XMPPIQPAYLOAD_MUCOWNERQUERY:
          return JexXmppRoomServiceProcessMucOwnerQuery(s, request, reply);
        case JEX_XMPPIQPAYLOAD_MUCADMINQUERY:
          return JexXmppRoomServiceProcessMucAdminQuery(s, request, reply);
        case JEX_XMPPIQPAYLOAD_UNIQUE:
          return JexXmppRoomServiceProcessUniqueRequest(s, request, reply);
        case JEX_XMPPIQPAYLOAD_MUCHISTORYQUERY:
          return JexXmppRoomServiceProcessHistoryQuery(s, request, reply);
        case JEX_XMPPIQPAYLOAD_MESSAGECURSORQUERY:
          return JexXmppRoomServiceProcessMessageCursorQuery(s, request, reply);
        case JEX_XMPPIQPAYLOAD_START:
          return JexXmppRoomServiceProcessMediaStart(s, request, reply);
        default:
          break;
      }
    }
  }
  // Callbacks not named here are null, because a designated initializer zeroes the members it
  // leaves out.
  static inline const JexXmppSignalingConnectionOwnerOps kOwnerOps = {.connected = &Connected,
                                                                      .presenceReceived = &Presence,
                                                                      .messageReceived = &Message,
                                                                      .iqRequest = &Iq};
  // Declared first, so it exists before the constructor body asks it for a remote entity and
  // timers, and it is destroyed only after the destructor body has taken the connection down.
  XmppTestStack stack_;
  JexXmppSignalingConnection c_;
  bool built_ = false;
  // Atomic because the callback may set it on another thread while Connect polls it.
  std::atomic<bool> connected_{false};
  JexXmppRoomService rooms_;
  RoomHost* host_;
};

// The newline pins the match to the end of a reported line, while the start stays open. A text
// ending in "codes=" therefore matches only when no code follows it.
bool Contains(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

// The whole scenario runs inside the script, with this process answering as the room component in
// the meantime. Its outcome is checked from both ends: first the lines the users reported, then
// the calls the host recorded.
TEST(XmppRoomServiceProsodyTest, SlixmppUsersMeetInAHostedRoom) {
  // Only this path is looked at, so a slixmpp installed elsewhere, such as in a virtual
  // environment, also leads to a skip.
  if (access("/usr/lib/python3/dist-packages/slixmpp", F_OK) != 0)
    GTEST_SKIP() << "python3-slixmpp is not installed";
  JexTestProsodyOptions o;
  o.users = {{"alice", "pw"}, {"bob", "pw"}, {"carol", "pw"}};
  o.ListenOn({"component"});
  // The component domain and secret must equal the ones RoomComponent is given below, or the
  // server refuses its login.
  o.hosts =
      "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n  component_secret = \"r\"\n";
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  // The port of the one extra listener requested above, which the component uses. The slixmpp
  // users connect to prosody.Port() instead.
  const uint16_t componentPort = prosody.MorePort(0);
  RoomComponent rooms("rooms.localhost", "r", componentPort);
  // The host's answers are set before connecting, so no request can arrive ahead of them. Reason 4
  // is what carol later sees as a wait error with room-locked.
  rooms.Host()->rejectReason = 4;
  rooms.Host()->rejectRoom = "locked@rooms.localhost";
  rooms.Host()->lockedState = 1;
  ASSERT_TRUE(rooms.Connect()) << prosody.Log();

  // The arguments are the client port, the users' password and the room domain. The Listener class
  // below starts the same script with a further "listen" argument for its other role.
  const JexTestPeerRun run = JexTestRunPeer("/usr/bin/python3 " JEX_TEST_SOURCE_DIR
                                            "/tests/xmpp/slixmppmucroom.py " +
                                            std::to_string(prosody.Port()) + " pw rooms.localhost");
  const std::string& r = run.results;
  // The script's closing line is required first: without it the scenario broke off, and the checks
  // below would only repeat that failure. The peer's log and the host's records are printed to
  // show where it stopped.
  ASSERT_TRUE(Contains(r, "done")) << r << run.log << rooms.Host()->Dump();
  // Joins: the joiner hears the others, then itself with 100, 110, 210;
  // the others hear it through the host.
  EXPECT_TRUE(Contains(r,
                       "alice self alice available member participant "
                       "jid=alice@localhost/desk codes=100,110,210"))
      << r;
  // The empty codes field is part of the check: the status codes go to the joiner alone, and bob
  // gets the same presence with none.
  EXPECT_TRUE(Contains(r,
                       "bob sees alice available member participant "
                       "jid=alice@localhost/desk codes="))
      << r;
  EXPECT_TRUE(
      Contains(r, "alice sees bob available member participant jid=bob@localhost/desk codes="))
      << r;
  // The message reaches both from alice's occupant JID with a receipt
  // request; alice gets the room's receipt; bob's state reaches alice.
  EXPECT_TRUE(Contains(r, "bob message hello from room@rooms.localhost/alice id=101 receipt=yes"))
      << r;
  // The receipt names 101, the id under which bob received the message above.
  EXPECT_TRUE(Contains(r, "alice received 101 from room@rooms.localhost/alice")) << r;
  EXPECT_TRUE(Contains(r, "alice state composing from room@rooms.localhost/bob")) << r;
  EXPECT_TRUE(Contains(r, "bob subject Plans from room@rooms.localhost/alice")) << r;
  // The invitation and the decline travel from the bare room.
  EXPECT_TRUE(
      Contains(r, "carol invited to room@rooms.localhost by alice@localhost/desk reason=join us"))
      << r;
  EXPECT_TRUE(Contains(r, "alice declined in room@rooms.localhost by carol@localhost/desk")) << r;
  EXPECT_TRUE(Contains(r, "carol error locked@rooms.localhost/carol wait room-locked")) << r;
  // The blank at the end matters: the line must stop right after it, so an answer with further
  // text behind "result" does not match.
  EXPECT_TRUE(Contains(r, "alice answer t-1 result ")) << r;
  EXPECT_TRUE(Contains(r, "alice answer t-2 result ")) << r;
  // Bob's removal reaches him with 307 and without 110, whereas alice's own leave further down
  // carries 110 alone.
  EXPECT_TRUE(Contains(r, "bob sees bob unavailable none none jid=- reason=Spam codes=307")) << r;
  EXPECT_TRUE(Contains(r, "alice answer t-3 result ")) << r;
  EXPECT_TRUE(Contains(r, "alice self alice unavailable none none jid=- codes=110")) << r;

  // On the host's side messages, receipts and leaves name the user by full address with the
  // resource, while invitations, clearance changes and kicks name both parties by bare address.
  RoomHost* h = rooms.Host();
  EXPECT_TRUE(h->Has("message room@rooms.localhost alice@localhost/desk hello active=1"))
      << h->Dump();
  EXPECT_TRUE(h->Has("receipt room@rooms.localhost bob@localhost/desk 101")) << h->Dump();
  EXPECT_TRUE(h->Has("may invite room@rooms.localhost alice@localhost carol@localhost"))
      << h->Dump();
  EXPECT_TRUE(h->Has("set clearances room@rooms.localhost alice@localhost carol@localhost=2"))
      << h->Dump();
  EXPECT_TRUE(h->Has("kick room@rooms.localhost alice@localhost bob@localhost Spam")) << h->Dump();
  EXPECT_TRUE(h->Has("leave room@rooms.localhost alice@localhost/desk")) << h->Dump();
}

// The listening slixmpp user dave, reporting into a file.
class Listener {
 public:
  // The child turns into the script. Descriptor 3 leads to the report file and stdout and stderr
  // to a log beside it, so Python's own output cannot mix with the report lines that WaitLine
  // searches.
  Listener(uint16_t port, const std::string& reports) : reports_(reports) {
    pid_ = JexTestForkPeer();
    if (pid_ == 0) {
      int fd = open(reports.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 3);
      int log = open((reports + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 1);
      dup2(log, 2);
      // Kept in a named string because the pointer handed to execl must stay valid until the call
      // replaces the process.
      const std::string p = std::to_string(port);
      execl("/usr/bin/python3", "python3", JEX_TEST_SOURCE_DIR "/tests/xmpp/slixmppmucroom.py",
            p.c_str(), "pw", "rooms.localhost", "listen", (char*)nullptr);
      // Reached only when execl fails. _exit leaves without running the exit handlers and flushing
      // the buffers that the child inherited from the test process.
      _exit(127);
    }
  }
  // Runs also when an ASSERT leaves the test early, so the script cannot outlive the test. The
  // waitpid collects the killed child, which would otherwise remain as a zombie.
  ~Listener() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Reads the whole file anew on each call; the suffix ".log" selects the script's output instead
  // of its reports. A file that does not exist yet reads as an empty string.
  std::string Read(const char* suffix = "") {
    std::ifstream in(reports_ + suffix);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The first report line holding every piece, after the last one
  // returned; empty when none came within 20 s.
  std::string WaitLine(const std::vector<std::string>& pieces) {
    for (int i = 0; i < 2000; ++i) {
      std::istringstream in(Read());
      size_t index = 0;
      for (std::string line; std::getline(in, line); ++index) {
        // Lines before next_ are used up. If the line at index 4 was returned, next_ is 5 and the
        // search resumes there, so an equal line sent later is told apart from the first one.
        // Lines skipped on the way to a match are given up too, so callers must ask in the order
        // the reports arrive.
        if (index < next_) continue;
        bool all = true;
        for (const std::string& p : pieces) all = all && line.find(p) != std::string::npos;
        if (all) {
          next_ = index + 1;
          return line;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
  }

 private:
  std::string reports_;
  size_t next_ = 0;
  pid_t pid_ = -1;
};

// Here the test calls the service's operations directly and reads what dave's client received. The
// steps share one report file and one props object, so their order matters.
TEST(XmppRoomServiceProsodyTest, OperationsReachAListeningUser) {
  if (access("/usr/lib/python3/dist-packages/slixmpp", F_OK) != 0)
    GTEST_SKIP() << "python3-slixmpp is not installed";
  JexTestProsodyOptions o;
  o.users = {{"dave", "pw"}};
  o.ListenOn({"component"});
  o.hosts =
      "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n  component_secret = \"r\"\n";
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t componentPort = prosody.MorePort(0);
  RoomComponent rooms("rooms.localhost", "r", componentPort);
  ASSERT_TRUE(rooms.Connect()) << prosody.Log();
  JexXmppRoomService* s = rooms.Service();
  const JexXmppRoomServiceOps* ops = s->ops;
  JexTestLogCapture log("all@JexSignaling");
  // Started after the component has connected, and the test goes on only once the script reports
  // "ready", so no stanza is sent before dave can receive it.
  Listener dave(prosody.Port(), JexTestTempPath("dave.reports"));
  ASSERT_FALSE(dave.WaitLine({"ready"}).empty()) << dave.Read(".log");

  // Only dave has an account and a client. Carol exists just as an occupant record, used later as
  // another member of the room and as the actor of a kick.
  JexSharedPtr occupant, carol;
  ASSERT_NE(
      JexXmppRoomOccupantConstruct(&occupant, "dave", "room@rooms.localhost", "dave@localhost",
                                   "dave@localhost/desk", "dave", nullptr, Heap()),
      nullptr);
  ASSERT_NE(JexXmppRoomOccupantConstruct(&carol, "carol", "room@rooms.localhost", "carol@localhost",
                                         "carol@localhost/desk", "carol", nullptr, Heap()),
            nullptr);

  // Configuration notice: the changed fields only, in a submit form.
  JexRoomProperties props;
  JexRoomPropertiesConstructDefault(&props, Heap());
  JexStringAssignCStr(&props.name, "Blue");
  // The name is sent because its bit is set in the change mask, so assigning the value alone would
  // not be enough. The same props object later carries the entry PIN.
  JexBitSetInsert(&props.changeMask, JEX_ROOMPROPERTIES_NAME);
  EXPECT_TRUE(ops->sendConfiguration(s, "dave@localhost/desk", "room@rooms.localhost", &props));
  std::string line = dave.WaitLine({"muc#owner", "type=\"submit\"", "muc#roomconfig_roomname"});
  ASSERT_NE(line.find("<value>Blue</value>"), std::string::npos)
      << line << log.Dump() << dave.Read(".log");
  EXPECT_EQ(line.find("type=\"groupchat\""), std::string::npos) << line;
  // Lock notice: any value but 1 is unlocked.
  EXPECT_TRUE(ops->sendLockState(s, "dave@localhost/desk", "room@rooms.localhost", 2, 9));
  line = dave.WaitLine({"muc#admin", "<lock"});
  EXPECT_NE(line.find("status=\"unlocked\""), std::string::npos) << line;
  EXPECT_NE(line.find("<sequence>9</sequence>"), std::string::npos) << line;

  // A message from the history: delayed, with its sender's real address
  // unless hidden; a media start carries its subtype.
  const int64_t t = 1700000000LL * 1000000000LL;
  JexSharedPtr chat;
  // The time is in nanoseconds since the Unix epoch: 1700000000 s is 2023-11-14T22:13:20Z, the
  // stamp expected below.
  ASSERT_NE(JexChatMessageSharedPtrConstruct(&chat, "carol@localhost", false, "carol", nullptr, 0,
                                             "earlier", JEX_CHATMESSAGE_MEDIASTART, &t, Heap()),
            nullptr);
  JexChatMessageSetId(&chat, 31);
  EXPECT_TRUE(ops->sendMessage(s, &occupant, &chat, 0, 0));
  line = dave.WaitLine({"<body>earlier</body>"});
  for (const char* piece :
       {"from=\"room@rooms.localhost/carol\"", "id=\"31\"", "subtype=\"mediastart\"",
        "urn:xmpp:receipts", "stamp=\"2023-11-14T22:13:20Z\"", "type=\"ofrom\"",
        "jid=\"carol@localhost\""})
    EXPECT_NE(line.find(piece), std::string::npos) << piece << " in " << line;
  // The same message again, with the last argument now 1 to hide the sender's address. The body is
  // unchanged, and WaitLine finds this second copy because it searches only after the first.
  EXPECT_TRUE(ops->sendMessage(s, &occupant, &chat, 0, 1));
  line = dave.WaitLine({"<body>earlier</body>"});
  // The delay element must still be there, which shows that hiding drops the address and not the
  // whole history marking.
  EXPECT_NE(line.find("urn:xmpp:delay"), std::string::npos) << line;
  EXPECT_EQ(line.find("ofrom"), std::string::npos) << line;
  JexSharedPtrDestruct(&chat);

  // The conference description: nested keys joined by ".", booleans and
  // doubles typed, a 64-bit integer left out.
  JexProperties tree;
  JexPropertiesConstruct(&tree, Heap());
  JexPropertiesSetBool(&tree, "c", true, true);
  JexPropertiesSetInt64(&tree, "d", 5, true);
  // The dotted key puts b under a, and the description has to flatten it back to "a.b". The value
  // 0.5 is written with ten decimals, as 0.5000000000.
  JexPropertiesSetFloat64(&tree, "a.b", 0.5, true);
  EXPECT_TRUE(ops->sendConference(s, &occupant, "reflector.localhost", "conf-1", &tree));
  line = dave.WaitLine({"<conf", "reflector=\"reflector.localhost\""});
  for (const char* piece :
       {"id=\"conf-1\"", "name=\"a.b\"", "value=\"0.5000000000\"", "type=\"double\"", "name=\"c\"",
        "value=\"true\"", "type=\"bool\"", "from=\"room@rooms.localhost/dave\""})
    EXPECT_NE(line.find(piece), std::string::npos) << piece << " in " << line;
  EXPECT_EQ(line.find("name=\"d\""), std::string::npos) << line;
  JexPropertiesDestruct(&tree);
  EXPECT_TRUE(ops->sendMediaState(s, &occupant, 0));
  line = dave.WaitLine({"<state", "media=\"conference_failed\""});
  EXPECT_FALSE(line.empty()) << dave.Read();

  // Rejections: with an entry PIN the challenge replaces the muc element.
  JexString password;
  JexStringConstructCStr(&password, "1234", Heap());
  ASSERT_TRUE(JexRoomPropertiesSetSecretPassword(&props, &password, 1));
  props.isPasswordProtected = true;
  JexBitSetInsert(&props.changeMask, JEX_ROOMPROPERTIES_PASSWORDPROTECTED);
  JexStringDestruct(&password);
  // The host points at this local object rather than owning it, and reject takes the PIN settings
  // from there. The pointer is cleared again below, which both tests the case without a PIN and
  // keeps it from outliving props.
  rooms.Host()->configuration = &props;
  EXPECT_TRUE(ops->reject(s, &occupant, 0));
  line = dave.WaitLine({"type=\"error\"", "not-authorized"});
  for (const char* piece : {"type=\"challenge\"", "clearance=\"nonmember\"", "<nonce>", "<salt>",
                            "<count>", "<timestamp>"})
    EXPECT_NE(line.find(piece), std::string::npos) << piece << " in " << line;
  // The closing quote belongs to the searched text, so longer namespaces such as the one ending in
  // muc#user do not count as the plain muc element.
  EXPECT_EQ(line.find("http://jabber.org/protocol/muc\""), std::string::npos) << line;
  rooms.Host()->configuration = nullptr;
  EXPECT_TRUE(ops->reject(s, &occupant, 0));
  line = dave.WaitLine({"type=\"error\"", "not-authorized"});
  EXPECT_NE(line.find("http://jabber.org/protocol/muc\""), std::string::npos) << line;
  EXPECT_EQ(line.find("challenge"), std::string::npos) << line;
  // Reason 0 gave not-authorized in both cases above; 9 shows another reason turning into
  // service-unavailable, with the error type cancel.
  EXPECT_TRUE(ops->reject(s, &occupant, 9));
  line = dave.WaitLine({"type=\"error\"", "service-unavailable"});
  EXPECT_NE(line.find("type=\"cancel\""), std::string::npos) << line;

  // An anonymous room: the others without jid, the joiner's codes 110, 210;
  // carol, the host's occupant, is described to dave, dave is skipped.
  JexSharedPtr member, carolMember;
  ASSERT_NE(
      JexXmppRoomServiceMemberConstruct(&member, &occupant, JEX_ROOMCLEARANCE_ADMIN, 0, "", Heap()),
      nullptr);
  // Each argument shows up in the presence dave gets: the owner clearance as affiliation owner
  // with role moderator, the 1 as show dnd, and the text as the status.
  ASSERT_NE(JexXmppRoomServiceMemberConstruct(&carolMember, &carol, JEX_ROOMCLEARANCE_OWNER, 1,
                                              "busy", Heap()),
            nullptr);
  rooms.Host()->anonymous = true;
  rooms.Host()->AddOccupant("room@rooms.localhost", &carolMember);
  // Dave is put on the host's list as well, so the join has to leave him out when it describes the
  // others; his own presence comes last, with the status codes.
  rooms.Host()->AddOccupant("room@rooms.localhost", &member);
  EXPECT_TRUE(ops->accept(s, nullptr, &member, nullptr));
  line = dave.WaitLine({"from=\"room@rooms.localhost/carol\"", "<presence"});
  for (const char* piece :
       {"<show>dnd</show>", "<status>busy</status>", "affiliation=\"owner\"", "role=\"moderator\""})
    EXPECT_NE(line.find(piece), std::string::npos) << piece << " in " << line;
  EXPECT_EQ(line.find("jid="), std::string::npos) << line;
  line = dave.WaitLine({"from=\"room@rooms.localhost/dave\"", "<presence"});
  // A missing code makes find return npos, the largest value. This comparison would thus also hold
  // if 210 were absent, which is why the next line requires it separately.
  EXPECT_LT(line.find("code=\"110\""), line.find("code=\"210\"")) << line;
  EXPECT_NE(line.find("code=\"210\""), std::string::npos) << line;
  EXPECT_EQ(line.find("code=\"100\""), std::string::npos) << line;
  EXPECT_TRUE(rooms.Host()->Has("accepted dave@localhost/desk")) << rooms.Host()->Dump();
  // Boot: 307 only, with the actor's name and the reason.
  EXPECT_TRUE(ops->boot(s, &occupant, &carol, "enough"));
  line = dave.WaitLine({"code=\"307\""});
  for (const char* piece :
       {"type=\"unavailable\"", "nick=\"carol\"", "<reason>enough</reason>", "role=\"none\""})
    EXPECT_NE(line.find(piece), std::string::npos) << piece << " in " << line;
  EXPECT_EQ(line.find("code=\"110\""), std::string::npos) << line;

  // Goodbye ends the listener.
  ASSERT_NE(
      JexChatMessageSharedPtrConstruct(&chat, "", false, "", nullptr, 0, "bye", 0, nullptr, Heap()),
      nullptr);
  // The body "bye" makes the script finish. Its "done" report shows that the listener ended by
  // itself and was not merely killed by the destructor.
  ops->sendMessage(s, &occupant, &chat, 1, 0);
  EXPECT_FALSE(dave.WaitLine({"done"}).empty()) << dave.Read();
  JexSharedPtrDestruct(&chat);
  JexSharedPtrDestruct(&member);
  JexSharedPtrDestruct(&carolMember);
  JexSharedPtrDestruct(&occupant);
  JexSharedPtrDestruct(&carol);
  JexRoomPropertiesDestruct(&props);
}

}  // namespace

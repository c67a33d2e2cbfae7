// The room service hosting rooms on a component of a Prosody server the
// test starts, joined by three python3-slixmpp users: occupant and self
// presences with their status codes, a message with its receipt and echo,
// chat states, a subject, an invitation and its decline forwarded by the
// room, a join refused with room-locked, an affiliation change, a kick
// with its reason, a lock query and a leave.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/peerprocess.h"
#include "common/prosodyserver.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"
#include "xmpp/xmpproomservicehost.h"
#include "xmpp/xmppteststack.h"

namespace {

JexAllocator* Heap() { return JexMemoryGetAllocator(); }

// A component connection that hands room stanzas to its room service, as
// the XMPP service's dispatchers do.
class RoomComponent {
 public:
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
  bool Connect() {
    if (!built_ || JexXmppSignalingConnectionConnect(&c_) != 0) return false;
    for (int i = 0; i < 2000; ++i) {
      if (connected_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  RoomHost* Host() { return host_; }

 private:
  static RoomComponent* Of(void* owner) { return static_cast<RoomComponent*>(owner); }
  static void Connected(void* owner) { Of(owner)->connected_ = true; }
  static void Presence(void* owner, const JexSharedPtr* p) {
    JexXmppRoomServiceProcessPresence(&Of(owner)->rooms_, p);
  }
  static void Message(void* owner, const JexSharedPtr* m) {
    JexXmppRoomServiceProcessMessage(&Of(owner)->rooms_, m);
  }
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
  static inline const JexXmppSignalingConnectionOwnerOps kOwnerOps = {&Connected, &Presence,
                                                                      &Message, &Iq};
  XmppTestStack stack_;
  JexXmppSignalingConnection c_;
  bool built_ = false;
  std::atomic<bool> connected_{false};
  JexXmppRoomService rooms_;
  RoomHost* host_;
};

bool Contains(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

TEST(XmppRoomServiceProsodyTest, SlixmppUsersMeetInAHostedRoom) {
  if (access("/usr/lib/python3/dist-packages/slixmpp", F_OK) != 0)
    GTEST_SKIP() << "python3-slixmpp is not installed";
  const uint16_t componentPort = jextest::FreeLoopbackPort();
  JexTestProsodyOptions o;
  o.users = {{"alice", "pw"}, {"bob", "pw"}, {"carol", "pw"}};
  o.extra = "component_ports = { " + std::to_string(componentPort) +
            " }\ncomponent_interfaces = { \"127.0.0.1\" }\n";
  o.hosts = "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n  component_secret = \"r\"\n";
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  for (int i = 0; i < 500 && !jextest::LoopbackAccepts(componentPort); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  RoomComponent rooms("rooms.localhost", "r", componentPort);
  rooms.Host()->rejectReason = 4;
  rooms.Host()->rejectRoom = "locked@rooms.localhost";
  rooms.Host()->lockedState = 1;
  ASSERT_TRUE(rooms.Connect()) << prosody.Log();

  const JexTestPeerRun run = JexTestRunPeer("/usr/bin/python3 " JEX_TEST_SOURCE_DIR
                                            "/tests/xmpp/slixmppmucroom.py " +
                                            std::to_string(prosody.Port()) + " pw rooms.localhost");
  const std::string& r = run.results;
  ASSERT_TRUE(Contains(r, "done")) << r << run.log << rooms.Host()->Dump();
  // Joins: the joiner hears the others, then itself with 100, 110, 210;
  // the others hear it through the host.
  EXPECT_TRUE(Contains(r, "alice self alice available member participant "
                          "jid=alice@localhost/desk codes=100,110,210"))
      << r;
  EXPECT_TRUE(Contains(r, "bob sees alice available member participant "
                          "jid=alice@localhost/desk codes="))
      << r;
  EXPECT_TRUE(Contains(r, "alice sees bob available member participant jid=bob@localhost/desk codes="))
      << r;
  // The message reaches both from alice's occupant JID with a receipt
  // request; alice gets the room's receipt; bob's state reaches alice.
  EXPECT_TRUE(Contains(r, "bob message hello from room@rooms.localhost/alice id=101 receipt=yes"))
      << r;
  EXPECT_TRUE(Contains(r, "alice received 101 from room@rooms.localhost/alice")) << r;
  EXPECT_TRUE(Contains(r, "alice state composing from room@rooms.localhost/bob")) << r;
  EXPECT_TRUE(Contains(r, "bob subject Plans from room@rooms.localhost/alice")) << r;
  // The invitation and the decline travel from the bare room.
  EXPECT_TRUE(Contains(r, "carol invited to room@rooms.localhost by alice@localhost/desk reason=join us"))
      << r;
  EXPECT_TRUE(Contains(r, "alice declined in room@rooms.localhost by carol@localhost/desk")) << r;
  EXPECT_TRUE(Contains(r, "carol error locked@rooms.localhost/carol wait room-locked")) << r;
  EXPECT_TRUE(Contains(r, "alice answer t-1 result ")) << r;
  EXPECT_TRUE(Contains(r, "alice answer t-2 result ")) << r;
  EXPECT_TRUE(Contains(r, "bob sees bob unavailable none none jid=- reason=Spam codes=307")) << r;
  EXPECT_TRUE(Contains(r, "alice answer t-3 result ")) << r;
  EXPECT_TRUE(Contains(r, "alice self alice unavailable none none jid=- codes=110")) << r;

  RoomHost* h = rooms.Host();
  EXPECT_TRUE(h->Has("message room@rooms.localhost alice@localhost/desk hello active=1"))
      << h->Dump();
  EXPECT_TRUE(h->Has("receipt room@rooms.localhost bob@localhost/desk 101")) << h->Dump();
  EXPECT_TRUE(h->Has("may invite room@rooms.localhost alice@localhost carol@localhost")) << h->Dump();
  EXPECT_TRUE(h->Has("set clearances room@rooms.localhost alice@localhost carol@localhost=2"))
      << h->Dump();
  EXPECT_TRUE(h->Has("kick room@rooms.localhost alice@localhost bob@localhost Spam")) << h->Dump();
  EXPECT_TRUE(h->Has("leave room@rooms.localhost alice@localhost/desk")) << h->Dump();
}

}  // namespace

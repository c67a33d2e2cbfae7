// A room of our user on a real Prosody's MUC, with a python3-slixmpp
// occupant that owns it: the occupant's subject reaches the subject
// listener, the moderation command it posts as a message mutes nothing,
// its change of the room's configuration (name, description, password,
// members only) reaches the properties listener and no log line carries
// the password,
// its invitation to a second room arrives as a room of that id, which we
// reject, and its kick ends the room as booted. And a room hosted by a
// room host of the test on a component of the server, whose moderation
// commands and results do reach the room. The room's calls go through its
// exports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "common/loopbackport.h"
#include "common/peerprocess.h"
#include "common/prosodyserver.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserinvitations.h"
#include "tests/common/conferencemicrophone.h"
#include "tests/common/logcapture.h"
#include "tests/common/tempfolder.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/xmpp/xmpproomservicehost.h"
#include "tests/xmpp/xmppservicefixture.h"
#include "tests/common/lentblocks.h"

namespace zelkaroomprosody_test {

std::mutex eventsMutex;
std::vector<std::string> events;
void Event(const std::string& e) {
  std::lock_guard<std::mutex> l(eventsMutex);
  events.push_back(e);
}
std::vector<std::string> Events() {
  std::lock_guard<std::mutex> l(eventsMutex);
  return events;
}
std::string Dump() {
  std::string out;
  for (const std::string& e : Events()) out += e + "\n";
  return out;
}
bool WaitEvent(const std::string& prefix, int seconds = 20) {
  for (int i = 0; i < seconds * 100; ++i) {
    for (const std::string& e : Events())
      if (e.rfind(prefix, 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
bool HasEvent(const std::string& prefix) {
  for (const std::string& e : Events())
    if (e.rfind(prefix, 0) == 0) return true;
  return false;
}

void OnLogin(JexSharedVoidPtr*, ZelkaUserLoginResult r, bool, const ZelkaTenantCapabilities*) {
  Event("login " + std::to_string(r));
}
const ZelkaUserLoginCallbacks kLogin = {
    .onLoginComplete = &OnLogin,
};
void OnEntered(const JexSharedVoidPtr*, int32_t result) {
  Event("entered " + std::to_string(result));
}
void OnExited(const JexSharedVoidPtr*, int32_t reason) { Event("exited " + std::to_string(reason)); }
void OnSubject(const JexSharedVoidPtr*, const char* subject) {
  Event(std::string("subject ") + (subject != nullptr ? subject : "(null)"));
}
void OnProperties(const JexSharedVoidPtr*, const ZelkaRoomProperties* p) {
  Event(std::string("properties ") + p->name.text + " " + p->description.text + " " +
        std::to_string(p->isMembersOnly) + std::to_string(p->isPasswordProtected));
}
void OnCommand(const JexSharedVoidPtr*, int32_t device, bool hard, bool mute) {
  Event("command " + std::to_string(device) + (hard ? " hard" : " soft") +
        (mute ? " mute" : " unmute"));
}

void OnResult(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant, int32_t result,
              int32_t action, const char* requestId) {
  Event("result " + std::string(participant != nullptr ? "someone" : "-") + " " +
        std::to_string(result) + " " + std::to_string(action) + " " +
        (requestId != nullptr ? requestId : "(null)"));
}
// The room component's sign-in, as its connection listener reports it.
struct HostLogin {
  const JexUserConnectionListener* table = &kTable;
  XmppLines* e;
  static inline const JexUserConnectionListener kTable = {
      .LoginResult =
          [](JexUserConnectionListenerPtr* l, int32_t code, const JexString*) {
            reinterpret_cast<HostLogin*>(l)->e->Add("login " + std::to_string(code));
          },
  };
};

// The room an invitation brought (a handle of our own), and its type.
std::mutex invitedMutex;
JexSharedVoidPtr* invited = nullptr;
void OnRoomInvited(JexSharedVoidPtr*, JexSharedVoidPtr* room, const ZelkaContact*, int32_t) {
  JexSharedVoidPtr* copy = ZelkaRoomConstructCopyNative(room);
  std::lock_guard<std::mutex> l(invitedMutex);
  if (invited == nullptr) invited = copy;
  else ZelkaRoomDestructNative(copy);
  Event(std::string("invited ") + ZelkaRoomGetIdNative(room));
}

std::atomic<bool> drained{false};

class ZelkaRoomProsodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(eventsMutex);
      events.clear();
    }
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ASSERT_NE(ZelkaEndpointConstruct(&endpoint_, nullptr, 0, 8, nullptr, Heap()), nullptr);
    ZelkaEndpointStopGoogleAnalyticsService(ZelkaEndpointGet(&endpoint_, "test"));
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    ASSERT_NE(ZelkaUserConstruct(&user_, &endpoint_, Heap()), nullptr);
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> l(invitedMutex);
      if (invited != nullptr) ZelkaRoomDestructNative(invited);
      invited = nullptr;
    }
    if (occupant_ > 0) {
      kill(occupant_, SIGKILL);
      waitpid(occupant_, nullptr, 0);
    }
    if (room_.refCount != nullptr) JexSharedVoidPtrDestruct(&room_);
    if (user_.refCount != nullptr) JexSharedVoidPtrDestruct(&user_);
    drained = false;
    if (ZelkaEndpointExecuteAsync(ZelkaEndpointGet(&endpoint_, "test"),
                                  [](JexProperties*) { drained = true; }, nullptr)) {
      for (int i = 0; i < 1000 && !drained; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ZelkaEndpointDisable(ZelkaEndpointGet(&endpoint_, "test"));
    JexSharedVoidPtrDestruct(&endpoint_);
    ZelkaExecutorJoinCleanUps(true);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    ZelkaTestAwaitLibraryStop();
  }
  // Its HTTP port: the server's MorePort(0).
  static JexTestProsodyOptions Server() {
    JexTestProsodyOptions o;
    o.modules.push_back("websocket");
    o.users = {{"alice", "s3cret"}, {"bob", "s3cret"}};
    o.ListenOn({"http"});
    o.extra =
        "http_paths = { websocket = \"/ws-xmpp\" }\n"
        "consider_websocket_secure = true\ncross_domain_websocket = true\n";
    o.hosts =
        "VirtualHost \"localhost\"\nComponent \"conference.localhost\" \"muc\"\n"
        "  muc_room_locking = false\n  restrict_room_creation = false\n";
    return o;
  }
  // The same server with the component "rooms.localhost", served by a room
  // host of the test, in place of Prosody's own multi-user chat; its
  // component port the server's MorePort(1).
  static JexTestProsodyOptions HostedServer() {
    JexTestProsodyOptions o = Server();
    o.ListenOn({"http", "component"});
    o.hosts =
        "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n  component_secret = \"r\"\n";
    return o;
  }
  // Our user's full JID as the host saw it join the hosted room.
  static std::string HostJoined(RoomHost* host) {
    const std::string head = std::string("join ") + kHostedRoom + " ";
    for (const std::string& line : host->Lines()) {
      if (line.rfind(head, 0) != 0) continue;
      const std::string rest = line.substr(head.size());
      const size_t space = rest.find(' ');
      if (space == std::string::npos) continue;
      const std::string jid = rest.substr(space + 1, rest.find(' ', space + 1) - space - 1);
      if (jid.rfind("alice@localhost/", 0) == 0) return jid;
    }
    return "";
  }
  // The occupant on the server's client port; its reports go to a file.
  void StartOccupant(uint16_t clientPort) {
    reports_ = temp_ / "occupant.txt";
    occupant_ = JexTestForkPeer();
    if (occupant_ == 0) {
      int fd = open(reports_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 3);
      int log = open((reports_ + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 1);
      dup2(log, 2);
      const std::string port = std::to_string(clientPort);
      execl("/usr/bin/python3", "python3",
            JEX_TEST_SOURCE_DIR "/tests/zelkaclient/slixmpproomoccupant.py", port.c_str(),
            "s3cret", kRoom, kSide, "alice@localhost", (char*)nullptr);
      _exit(127);
    }
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The occupant's first report that begins with start (bounded wait).
  std::string OccupantLine(const std::string& start, int seconds = 20) {
    for (int i = 0; i < seconds * 100; ++i) {
      std::istringstream in(Read(reports_));
      for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
  }

  static constexpr const char* kRoom = "plan@conference.localhost";
  static constexpr const char* kSide = "side@conference.localhost";
  static constexpr const char* kHostedRoom = "talk@rooms.localhost";
  JexTestTempFolder temp_{"zelkaroomprosody"};
  std::string machineIdPath_;
  std::string reports_;
  pid_t occupant_ = -1;
  JexSharedVoidPtr endpoint_{};
  JexSharedVoidPtr user_{};
  JexSharedVoidPtr room_{};
  // The blocks the test hands to exports as a callback would.
  JexTestLent lentMembers_{&endpoint_, &user_, &room_};
};

TEST_F(ZelkaRoomProsodyTest, SubjectInvitationAndKickFromAnOwnerAndNoOccupantModeration) {
  if (access("/usr/bin/python3", X_OK) != 0 ||
      system("/usr/bin/python3 -c 'import slixmpp' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-slixmpp is not installed";
  JexTestProsody prosody(Server());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t httpPort = prosody.MorePort(0);
  StartOccupant(prosody.Port());
  ASSERT_FALSE(OccupantLine("ready").empty()) << Read(reports_ + ".log") << prosody.Log();

  JexTestLogCapture log("all@all");
  ZelkaUser* user = ZelkaUserGet(&user_, "test");
  ASSERT_TRUE(ZelkaUserRegisterRoomEventListener(user, &OnRoomInvited, nullptr));
  ASSERT_TRUE(ZelkaUserLogin(user, "alice@localhost", "s3cret", "127.0.0.1", httpPort, "ws",
                             &kLogin));
  ASSERT_TRUE(WaitEvent("login 0")) << Dump() << prosody.Log();
  ASSERT_NE(ZelkaRoomImplConstructExistingAfterSharedPtr(&room_, &user_, kRoom, "plan-token",
                                                         Heap()),
            nullptr);
  ASSERT_TRUE(ZelkaRoomRegisterSubjectEventListenerNative(&room_, &OnSubject));
  ASSERT_TRUE(ZelkaRoomRegisterModerationCommandEventListenerNative(&room_, &OnCommand));
  ASSERT_TRUE(ZelkaRoomRegisterRoomPropertiesEventListenerNative(&room_, &OnProperties));
  ASSERT_TRUE(ZelkaRoomEnterNative(&room_, nullptr, &OnEntered, &OnExited));
  ASSERT_TRUE(WaitEvent("entered ")) << Dump() << prosody.Log();
  ASSERT_TRUE(HasEvent("entered 0")) << Dump();

  // The owner sees us, sets the subject and posts a moderation command.
  ASSERT_FALSE(OccupantLine("joined ").empty()) << Read(reports_) << Read(reports_ + ".log");
  EXPECT_TRUE(WaitEvent("subject Quarterly review")) << Dump();
  ASSERT_FALSE(OccupantLine("moderation sent").empty()) << Read(reports_);
  // The owner's new configuration: the room announces the change, and
  // what every occupant may read of it reaches the properties listener.
  ASSERT_EQ(OccupantLine("configured "), "configured result")
      << Read(reports_) << Read(reports_ + ".log");
  EXPECT_TRUE(WaitEvent("properties Planning Budget 11")) << Dump();
  // An invitation to the owner's second room comes as a room of its own,
  // and a rejection ends that room.
  ASSERT_TRUE(ZelkaRoomSendMessageNative(&room_, "invite me"));
  ASSERT_TRUE(WaitEvent("invited ")) << Dump() << Read(reports_) << Read(reports_ + ".log");
  EXPECT_TRUE(HasEvent(std::string("invited ") + kSide)) << Dump();
  {
    std::lock_guard<std::mutex> l(invitedMutex);
    ASSERT_NE(invited, nullptr);
    EXPECT_TRUE(ZelkaRoomRejectIncomingNative(invited));
    EXPECT_EQ(ZelkaRoomGetState_(ZelkaApiHandleBlock_(invited, "test")), ZELKA_ROOMSTATE_Exited);
  }
  // The room passes our decline on to the inviter.
  EXPECT_EQ(OccupantLine("declined ", 8), "declined by alice@localhost")
      << Read(reports_) << Read(reports_ + ".log") << prosody.Log();
  // An occupant's moderation body is a chat message at most: no command.
  ASSERT_TRUE(ZelkaRoomSendMessageNative(&room_, "kick me"));
  ASSERT_FALSE(OccupantLine("kicked ").empty()) << Read(reports_) << Read(reports_ + ".log");
  EXPECT_EQ(OccupantLine("kicked "), OccupantLine("joined ").replace(0, 7, "kicked ") + " result")
      << Read(reports_);
  EXPECT_TRUE(WaitEvent("exited ")) << Dump();
  EXPECT_TRUE(HasEvent("exited " + std::to_string(ZELKA_ROOMEXITREASON_Booted))) << Dump();
  EXPECT_FALSE(HasEvent("command ")) << Dump();
  EXPECT_FALSE(ZelkaEndpointGet(&endpoint_, "test") == nullptr);
  for (const auto& line : log.Lines())
    EXPECT_EQ(line.message.find("pw-7731"), std::string::npos) << line.function << ": "
                                                               << line.message;
}

// Moderation from the service: a room host on a component of the server
// sends, from the room itself, a hard and a soft microphone mute and a
// result. The moderation-command listener hears each mute as hard or soft,
// the selected virtual microphone stops reaching the conference until the
// user takes it back, and the result listener hears the result with the
// message's request id.
TEST_F(ZelkaRoomProsodyTest, TheHostedRoomsMutesAndResultReachTheRoomAndSilenceTheMicrophone) {
  JexTestProsody prosody(HostedServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t httpPort = prosody.MorePort(0);
  const uint16_t componentPort = prosody.MorePort(1);

  // The room host on the component.
  XmppServiceRuntime runtime;
  JexXmppService* rooms =
      runtime.Service("rooms.localhost", "r", JEX_XMPPSERVICETYPE_Muc, componentPort);
  ASSERT_NE(rooms, nullptr);
  XmppLines roomsLogin;
  HostLogin login{&HostLogin::kTable, &roomsLogin};
  RoomHost host(JexXmppServiceGetRoomService(rooms));
  JexRoomProperties configuration;
  JexRoomPropertiesConstructDefault(&configuration, Heap());
  host.configuration = &configuration;
  XmppServiceTableOf(rooms)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms),
                                                    host.Listener());
  // The host stops before it goes, however the test ends.
  struct StopHost {
    JexXmppService* rooms;
    JexRoomProperties* configuration;
    ~StopHost() {
      XmppServiceTableOf(rooms)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms), nullptr);
      XmppServiceTableOf(rooms)->Stop(JexXmppServiceGetInterface(rooms));
      JexXmppServiceRelease(rooms);
      JexRoomPropertiesDestruct(configuration);
    }
  } stopHost{rooms, &configuration};
  JexUserConnection* connection =
      XmppServiceTableOf(rooms)->generic.GetConnection(JexXmppServiceGetInterface(rooms));
  connection->table->SetListener(connection, reinterpret_cast<JexUserConnectionListenerPtr*>(&login));
  ASSERT_TRUE(XmppServiceTableOf(rooms)->Start(JexXmppServiceGetInterface(rooms)));
  ASSERT_TRUE(roomsLogin.WaitFor("login 0")) << prosody.Log();

  // Our user, the room and its two moderation families.
  ZelkaUser* user = ZelkaUserGet(&user_, "test");
  ASSERT_TRUE(ZelkaUserLogin(user, "alice@localhost", "s3cret", "127.0.0.1", httpPort, "ws",
                             &kLogin));
  ASSERT_TRUE(WaitEvent("login 0")) << Dump() << prosody.Log();
  ASSERT_NE(ZelkaRoomImplConstructExistingAfterSharedPtr(&room_, &user_, kHostedRoom, "talk-token",
                                                         Heap()),
            nullptr);
  ASSERT_TRUE(ZelkaRoomRegisterModerationCommandEventListenerNative(&room_, &OnCommand));
  ASSERT_TRUE(ZelkaRoomRegisterModerationResultEventListenerNative(&room_, &OnResult));
  ASSERT_TRUE(ZelkaRoomEnterNative(&room_, nullptr, &OnEntered, &OnExited));
  ASSERT_TRUE(WaitEvent("entered ")) << Dump() << host.Dump() << prosody.Log();
  ASSERT_TRUE(HasEvent("entered 0")) << Dump() << host.Dump();
  ASSERT_TRUE(host.WaitFor(std::string("join ") + kHostedRoom)) << host.Dump();
  const std::string alice = HostJoined(&host);
  ASSERT_NE(alice, "") << host.Dump();

  // The selected virtual microphone, sending to the conference.
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  JexTestConferenceMicrophone microphone;
  ASSERT_EQ(microphone.Start(e), "");

  struct Case {
    const char* properties;
    const char* heard;
  };
  for (const Case& c : {Case{"", "command 1 hard mute"}, Case{"canUnmute", "command 1 soft mute"}}) {
    SCOPED_TRACE(c.heard);
    const std::string mute =
        std::string(R"({"category":"moderation","body":{"entity":"microphone","action":"mute",)") +
        R"("properties":")" + c.properties + R"("}})";
    ASSERT_TRUE(host.SendRoomMessage(kHostedRoom, alice, mute.c_str())) << host.Dump();
    ASSERT_TRUE(WaitEvent(c.heard)) << Dump();
    // The endpoint mutes on the executor the command reached it through.
    for (int i = 0; i < 500 && !e->devices.microphoneModerationMute; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(e->devices.microphoneModerationMute);
    EXPECT_FALSE(microphone.Reaches());
    // The user takes the microphone back: the conference hears it again.
    ASSERT_TRUE(ZelkaEndpointSetMicrophonePrivacy(e, false));
    EXPECT_TRUE(microphone.Reaches());
    std::lock_guard<std::mutex> l(eventsMutex);
    events.clear();
  }

  // A result the service sends for a request of ours, naming no one here.
  ASSERT_TRUE(host.SendRoomMessage(
      kHostedRoom, alice,
      R"({"category":"result","requestId":"r9","body":{"participant":"nobody","action":"unmute","status":"unauthorized"}})"))
      << host.Dump();
  EXPECT_TRUE(WaitEvent("result - 2 1 r9")) << Dump();
  EXPECT_EQ(Dump().find("command "), std::string::npos) << Dump();

  EXPECT_TRUE(microphone.Stop());
  EXPECT_TRUE(ZelkaRoomLeaveNative(&room_));
}


}  // namespace zelkaroomprosody_test

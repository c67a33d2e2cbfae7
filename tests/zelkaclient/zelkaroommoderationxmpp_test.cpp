// Moderation end to end over XMPP: our user signs in to a real Prosody and
// enters a room hosted by a room host on a component of that server. The
// host sends, from the room itself, a hard and a soft microphone mute and a
// moderation result: the moderation-command listener hears each mute as
// hard or soft, the selected virtual microphone stops reaching the
// conference until the user takes it back, and the result listener hears
// the result with the message's request id.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "common/loopbackport.h"
#include "common/prosodyserver.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"
#include "jex/zelkaclient/zelkaclient.h"
#include "jex/zelkaclient/zelkaendpoint.h"
#include "jex/zelkaclient/zelkaendpointanalytics.h"
#include "jex/zelkaclient/zelkaendpointdevices.h"
#include "jex/zelkaclient/zelkaendpointvirtual.h"
#include "jex/zelkaclient/zelkaexecutor.h"
#include "jex/zelkaclient/zelkaidentity.h"
#include "jex/zelkaclient/zelkaroom.h"
#include "jex/zelkaclient/zelkauser.h"
#include "jex/zelkaclient/zelkavirtualaudiosource.h"
#include "tests/common/tempfolder.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/xmpp/xmpproomservicehost.h"
#include "tests/xmpp/xmppservicefixture.h"

namespace zelkaroommoderationxmpp_test {

namespace {

std::mutex eventsMutex;
std::vector<std::string> events;
void Event(const std::string& e) {
  std::lock_guard<std::mutex> l(eventsMutex);
  events.push_back(e);
}
std::string Dump() {
  std::lock_guard<std::mutex> l(eventsMutex);
  std::string out;
  for (const std::string& e : events) out += e + "\n";
  return out;
}
// Waits up to seconds for an event starting with line (0: looks once).
bool WaitEvent(const std::string& line, int seconds = 20) {
  for (int i = 0; i <= seconds * 100; ++i) {
    {
      std::lock_guard<std::mutex> l(eventsMutex);
      for (const std::string& e : events)
        if (e.rfind(line, 0) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void OnLogin(JexSharedVoidPtr*, ZelkaUserLoginResult r, bool, const ZelkaTenantCapabilities*) {
  Event("login " + std::to_string(r));
}
const ZelkaUserLoginCallbacks kLogin = {&OnLogin, nullptr, nullptr, nullptr, nullptr};
void OnEntered(const JexSharedVoidPtr*, int32_t result) {
  Event("entered " + std::to_string(result));
}
void OnExited(const JexSharedVoidPtr*, int32_t reason) { Event("exited " + std::to_string(reason)); }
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

std::mutex virtualMutex;
JexSharedVoidPtr virtualMicrophone{};
void OnVirtualAudioAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
  std::lock_guard<std::mutex> l(virtualMutex);
  if (virtualMicrophone.refCount == nullptr) JexSharedVoidPtrConstructCopy(&virtualMicrophone, source);
}
// The conference side of the microphone: counts the frames it is handed.
struct ConferenceStream {
  std::atomic<int> frames{0};
  static bool Deliver(void* stream, JexAudioFrame*) {
    static_cast<ConferenceStream*>(stream)->frames++;
    return true;
  }
  static void Release(void*) {}
};

// The room component's sign-in, as its connection listener reports it.
struct HostLogin {
  const JexUserConnectionListener* table = &kTable;
  XmppLines* e;
  static inline const JexUserConnectionListener kTable = {
      [](JexUserConnectionListenerPtr* l, int32_t code, const JexString*) {
        reinterpret_cast<HostLogin*>(l)->e->Add("login " + std::to_string(code));
      },
  };
};

std::atomic<bool> drained{false};

class ZelkaRoomModerationXmppTest : public ::testing::Test {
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
    if (room_.refCount != nullptr) {
      ZelkaRoomLeaveNative(&room_);
      JexSharedVoidPtrDestruct(&room_);
    }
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
  // Prosody with alice, a WebSocket for our user and the room component.
  static JexTestProsodyOptions Server(uint16_t httpPort, uint16_t componentPort) {
    JexTestProsodyOptions o;
    o.modules.push_back("websocket");
    o.users = {{"alice", "s3cret"}};
    o.extra = "http_ports = { " + std::to_string(httpPort) +
              " }\nhttp_interfaces = { \"127.0.0.1\" }\n"
              "http_paths = { websocket = \"/ws-xmpp\" }\n"
              "consider_websocket_secure = true\ncross_domain_websocket = true\n"
              "component_ports = { " +
              std::to_string(componentPort) + " }\ncomponent_interfaces = { \"127.0.0.1\" }\n";
    o.hosts =
        "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n  component_secret = \"r\"\n";
    return o;
  }
  // The user's full JID as the host saw it join the room.
  static std::string Joined(RoomHost* host) {
    const std::string head = std::string("join ") + kRoom + " ";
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

  static constexpr const char* kRoom = "talk@rooms.localhost";
  JexTestTempFolder temp_{"zelkaroommoderationxmpp"};
  std::string machineIdPath_;
  JexSharedVoidPtr endpoint_{};
  JexSharedVoidPtr user_{};
  JexSharedVoidPtr room_{};
};

TEST_F(ZelkaRoomModerationXmppTest, TheRoomsMuteAndResultReachTheRoomAndSilenceTheMicrophone) {
  const uint16_t httpPort = jextest::FreeLoopbackPort();
  const uint16_t componentPort = jextest::FreeLoopbackPort();
  JexTestProsody prosody(Server(httpPort, componentPort));
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  for (int i = 0; i < 1000 && !(jextest::LoopbackAccepts(httpPort) &&
                                jextest::LoopbackAccepts(componentPort));
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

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
  ASSERT_NE(ZelkaRoomImplConstructExistingAfterSharedPtr(&room_, &user_, kRoom, "talk-token",
                                                         Heap()),
            nullptr);
  ASSERT_TRUE(ZelkaRoomRegisterModerationCommandEventListenerNative(&room_, &OnCommand));
  ASSERT_TRUE(ZelkaRoomRegisterModerationResultEventListenerNative(&room_, &OnResult));
  ASSERT_TRUE(ZelkaRoomEnterNative(&room_, nullptr, &OnEntered, &OnExited));
  ASSERT_TRUE(WaitEvent("entered ")) << Dump() << host.Dump() << prosody.Log();
  ASSERT_TRUE(WaitEvent("entered 0", 0)) << Dump() << host.Dump();
  ASSERT_TRUE(host.WaitFor(std::string("join ") + kRoom)) << host.Dump();
  const std::string alice = Joined(&host);
  ASSERT_NE(alice, "") << host.Dump();

  // The selected virtual microphone, sending to the conference.
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  const ZelkaEndpointVirtualAudioCallbacks audio = {&OnVirtualAudioAdded, nullptr, nullptr,
                                                    nullptr, nullptr};
  ASSERT_TRUE(ZelkaEndpointRegisterVirtualAudioSourceEventListener(e, &audio));
  ASSERT_TRUE(ZelkaEndpointCreateVirtualAudioSource(e, "Mic A", "A", "{\"format\":\"in16\"}"));
  JexSharedVoidPtr microphone;
  {
    std::lock_guard<std::mutex> l(virtualMutex);
    ASSERT_NE(virtualMicrophone.refCount, nullptr);
    JexSharedVoidPtrConstructCopy(&microphone, &virtualMicrophone);
    JexSharedVoidPtrDestruct(&virtualMicrophone);
    virtualMicrophone = JexSharedVoidPtr{};
  }
  ASSERT_TRUE(ZelkaEndpointSelectVirtualMicrophone(e, &microphone));
  ZelkaVirtualAudioSource* source = ZelkaVirtualAudioSourceGet(&microphone, "test");
  ConferenceStream conference;
  ZelkaVirtualAudioSink sink = {&conference, &conference, &ConferenceStream::Deliver,
                                &ConferenceStream::Release, nullptr};
  ASSERT_TRUE(ZelkaVirtualAudioSourceAttachSink_(source, true, &sink));
  ASSERT_TRUE(ZelkaVirtualAudioSourcePostReconfigure_(source));
  int16_t samples[320] = {};
  auto reaches = [&] {
    const int before = conference.frames.load();
    ZelkaEndpointSendVirtualAudioSourceFrameWithExternalData(e, &microphone, samples, 320, 0);
    return conference.frames.load() > before;
  };
  bool started = false;
  for (int i = 0; i < 200 && !(started = reaches()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(started);

  struct Case {
    const char* properties;
    const char* heard;
  };
  for (const Case& c : {Case{"", "command 1 hard mute"}, Case{"canUnmute", "command 1 soft mute"}}) {
    SCOPED_TRACE(c.heard);
    const std::string mute =
        std::string(R"({"category":"moderation","body":{"entity":"microphone","action":"mute",)") +
        R"("properties":")" + c.properties + R"("}})";
    ASSERT_TRUE(host.SendRoomMessage(kRoom, alice, mute.c_str())) << host.Dump();
    ASSERT_TRUE(WaitEvent(c.heard)) << Dump();
    // The endpoint mutes on the executor the command reached it through.
    for (int i = 0; i < 500 && !e->devices.microphoneModerationMute; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(e->devices.microphoneModerationMute);
    EXPECT_FALSE(reaches());
    // The user takes the microphone back: the conference hears it again.
    ASSERT_TRUE(ZelkaEndpointSetMicrophonePrivacy(e, false));
    EXPECT_TRUE(reaches());
    std::lock_guard<std::mutex> l(eventsMutex);
    events.clear();
  }

  // A result the service sends for a request of ours, naming no one here.
  ASSERT_TRUE(host.SendRoomMessage(
      kRoom, alice,
      R"({"category":"result","requestId":"r9","body":{"participant":"nobody","action":"unmute","status":"unauthorized"}})"))
      << host.Dump();
  EXPECT_TRUE(WaitEvent("result - 2 1 r9")) << Dump();
  EXPECT_EQ(Dump().find("command "), std::string::npos) << Dump();

  EXPECT_TRUE(ZelkaVirtualAudioSourceDetachSink_(source, true, &conference));
  EXPECT_TRUE(ZelkaEndpointUnregisterVirtualAudioSourceEventListener(e));
  EXPECT_TRUE(ZelkaEndpointDestroyVirtualAudioSource(e, &microphone));
  JexSharedVoidPtrDestruct(&microphone);
  // The room leaves and goes with the fixture.
}

}  // namespace

}  // namespace zelkaroommoderationxmpp_test

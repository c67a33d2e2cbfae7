// The room suites' shared fixtures: a logged-in user over a scripted service
// and membership (ZelkaRoomTest), the user creating rooms (ZelkaUserRoomsTest),
// and a room whose engine participants carry remote sources
// (ZelkaRoomRemoteTest), with a virtual renderer that records what it is given.
#ifndef TESTS_ZELKACLIENT_ROOM_ZELKAROOMFIXTURE_H
#define TESTS_ZELKACLIENT_ROOM_ZELKAROOMFIXTURE_H

#include "common/heap.h"
#include "jex/zelkaclient/room/zelkaroom.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientroom_impl.h"
#include "jex/ui/jexdialogview.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/client/jexremoteparticipant.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/room/zelkaroomproperties.h"
#include "jex/zelkaclient/room/zelkaroomstatisticsrows.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/connector/zelkaroomconnector.h"
#include "jex/zelkaclient/user/zelkausersettings.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "jex/zelkaclient/devices/zelkaremotemicrophone.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlowbandwidth.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"
#include "jex/zelkaclient/endpoint/zelkareconnect.h"
#include "jex/zelkaclient/devices/zelkaremotespeaker.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "jex/os/jexproperties.h"
#include "jex/signaling/jexsource.h"
#include "jex/signaling/jexchatmessage.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/zelkaclient/user/zelkausersearch.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/web/jexjson.h"
#include "jex/client/jexconstraint.h"
#include "jex/client/jexlocalsource.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"
#include "tests/common/scriptedmembership.h"
#include "tests/common/scriptedsignalling.h"
#include "tests/common/tempfolder.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/common/logcapture.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "zelkaapi_userobject.h"
#include "tests/common/lentblocks.h"

namespace zelkaroom_test {


// What the room's callbacks saw.
inline std::mutex seenMutex;
inline std::vector<std::string> seen;
inline void Add(const std::string& e) {
  std::lock_guard<std::mutex> l(seenMutex);
  seen.push_back(e);
}
inline std::vector<std::string> Seen() {
  std::lock_guard<std::mutex> l(seenMutex);
  return seen;
}
// The handle a callback releases (the application's last).
inline JexSharedVoidPtr* releaseInCallback = nullptr;
inline void ReleaseIfAsked() {
  if (releaseInCallback == nullptr) return;
  JexSharedVoidPtrDestruct(releaseInCallback);
  JexSharedVoidPtrConstructDefault(releaseInCallback);
  releaseInCallback = nullptr;
}

inline void OnEntered(const JexSharedVoidPtr*, int32_t r) {
  Add("entered " + std::to_string(r));
  ReleaseIfAsked();
}
inline void OnExited(const JexSharedVoidPtr*, int32_t r) {
  Add("exited " + std::to_string(r));
  ReleaseIfAsked();
}
inline void OnRoute(const JexSharedVoidPtr*) { Add("route"); }
inline void OnRouteFailed(const JexSharedVoidPtr*, int32_t r) {
  Add("route failed " + std::to_string(r));
}
inline void OnMediaEnabled(const JexSharedVoidPtr*) {
  Add("media enabled");
  ReleaseIfAsked();
}
inline void OnMediaFailed(const JexSharedVoidPtr*, int32_t r) {
  Add("media failed " + std::to_string(r));
}
inline void OnMediaDisabled(const JexSharedVoidPtr*, int32_t r) {
  Add("media disabled " + std::to_string(r));
}

// The latest created room (a strong copy), and what was reported.
inline JexSharedVoidPtr createdRoom{};
inline void OnCreated(const JexSharedVoidPtr*, const JexSharedVoidPtr* room, int32_t result,
               const char* token) {
  Add("created " + std::to_string(result) + " " + (room != nullptr ? "room" : "null") + " " +
      std::string(token).substr(0, 6));
  if (room != nullptr) {
    if (createdRoom.refCount != nullptr) JexSharedVoidPtrDestruct(&createdRoom);
    JexSharedVoidPtrConstructCopy(&createdRoom, room);
  }
}
inline void DropCreated() {
  if (createdRoom.refCount != nullptr) JexSharedVoidPtrDestruct(&createdRoom);
  JexSharedVoidPtrConstructDefault(&createdRoom);
}

inline void OnLogin(JexSharedVoidPtr*, ZelkaUserLoginResult, bool, const ZelkaTenantCapabilities*) {
}
inline const ZelkaUserLoginCallbacks kLogin = {
    .onLoginComplete = &OnLogin,
};

inline std::atomic<bool> drained{false};
inline std::atomic<bool> gateOpen{true};

using Events = std::vector<std::string>;

class ZelkaRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
    }
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ASSERT_NE(ZelkaEndpointConstruct(&endpoint_, nullptr, 0, 8, nullptr, Heap()), nullptr);
    ZelkaUserSetServiceFactory_(&Factory, this);
    ASSERT_NE(ZelkaUserConstruct(&user_, &endpoint_, Heap()), nullptr);
    ZelkaUser* u = ZelkaUserGet(&user_, "test");
    ASSERT_NE(u, nullptr);
    service_.membership = membership_.Handle();
    ASSERT_TRUE(ZelkaUserLogin(u, "alice", "pw", "chat.test", 0, "WSS", &kLogin));
    service_.LoginResult(0, "alice");
    JexSharedVoidPtrConstructDefault(&room_);
  }
  void TearDown() override {
    // Kept descriptions hold transport addresses: freed while the
    // library's transports are still there.
    membership_.ForgetConnections();
    DropCreated();
    if (room_.refCount != nullptr) JexSharedVoidPtrDestruct(&room_);
    JexSharedVoidPtrDestruct(&user_);
    Drain();
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    ZelkaEndpointDisable(ZelkaEndpointGet(&endpoint_, "test"));
    JexSharedVoidPtrDestruct(&endpoint_);
    ZelkaExecutorJoinCleanUps(true);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    ZelkaTestAwaitLibraryStop();
  }
  static JexUserService* Factory(const ZelkaUserServiceRequest*, void* context) {
    auto* self = static_cast<ZelkaRoomTest*>(context);
    JexRefCountAddRef(self->service_.Service()->refCount);
    return self->service_.Service();
  }
  // Waits until the endpoint's worker ran every job queued before.
  void Drain() {
    drained = false;
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(ZelkaEndpointGet(&endpoint_, "test"),
                                          [](JexProperties*) { drained = true; }, nullptr));
    for (int i = 0; i < 1000 && !drained; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(drained.load());
  }
  // Holds the endpoint's worker until OpenGate, so that a destruction handed
  // to it runs after the event that handed it over has returned.
  void CloseGate() {
    gateOpen = false;
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(ZelkaEndpointGet(&endpoint_, "test"),
                                          [](JexProperties*) {
                                            while (!gateOpen) {
                                              std::this_thread::sleep_for(
                                                  std::chrono::milliseconds(1));
                                            }
                                          },
                                          nullptr));
  }
  void OpenGate() { gateOpen = true; }
  void Build() {
    ASSERT_NE(ZelkaRoomImplConstructWithIdAfterSharedPtr(&room_, &user_, "room1", "token1", Heap()),
              nullptr);
  }
  int32_t State() { return ZelkaRoomGetState_(&room_); }
  void Enter() {
    ASSERT_TRUE(ZelkaRoomEnter(&room_, nullptr, &OnEntered, &OnExited));
    membership_.Joined();
    ASSERT_EQ(State(), ZELKA_ROOMSTATE_Entered);
  }
  // The framework room's events, raised directly.
  const JexRoomUserEvents* Events_() { return ZelkaRoomFrameworkEvents_(); }
  const JexSharedPtr* Framework() { return ZelkaRoomGetJexRoom_(&room_); }
  void Force(int32_t state) { ASSERT_TRUE(ZelkaRoomSetState_(&room_, state)); }

  JexTestTempFolder temp_{"zelkaroom"};
  std::string machineIdPath_;
  JexSharedVoidPtr endpoint_;
  JexSharedVoidPtr user_;
  JexSharedVoidPtr room_;
  // The blocks the test hands to exports as a callback would.
  JexTestLent lent_{&endpoint_, &user_, &room_};
  JexTestScriptedService service_;
  ScriptedMembership membership_;
};

// ---- Construction


// ---- Creation by the user

class ZelkaUserRoomsTest : public ZelkaRoomTest {
 protected:
  ZelkaUser* U() { return ZelkaUserGet(&user_, "test"); }
  // The service announces its multi-user chat (and an administration
  // component).
  void Announce() {
    const ZelkaUserServiceInfo added[] = {{"admin.test", ZELKA_USERSERVICE_Administration},
                                          {"conference.test", ZELKA_USERSERVICE_MultiUserChat}};
    ZelkaUserServicesChangedCallback(&user_, added, 2, nullptr, 0);
  }
  // The framework's created report for the room being created.
  void Created(int32_t code) { membership_.L()->RoomCreated(membership_.listener, code); }
};


// ---- Remote sources

// Show and hide requests the engine's room would send for a source.
inline std::vector<std::string> sourceRequests;
inline std::string SourceIdOf(const JexSharedPtr* source) {
  JexSource d;
  if (!JexRemoteSourceCopyDescription(source, &d)) return "?";
  std::string id = d.id.text != nullptr ? d.id.text : "";
  JexSourceDestruct(&d);
  return id;
}
inline JexRemoteSourceController fakeController = {
    .show =
        [](JexRemoteSourceController*, const JexSharedPtr* s, const JexShowParameters* p) {
          sourceRequests.push_back("show " + SourceIdOf(s) + " " + std::to_string(p->width) + "x" +
                                   std::to_string(p->height));
          return true;
        },
    .hide =
        [](JexRemoteSourceController*, const JexSharedPtr* s) {
          sourceRequests.push_back("hide " + SourceIdOf(s));
          return true;
        },
};

// A framework participant as the engine reports it, with one source per
// kind (ids s0, s1, ...); properties go on every source.
struct EngineParticipant {
  JexSharedPtr handle{};
  EngineParticipant(const char* id, std::vector<JexSourceType> kinds, bool local = false,
                    std::vector<std::pair<const char*, const char*>> properties = {}) {
    JexVector<JexSource> sources;
    JexVectorSourceConstructDefault(&sources, Heap());
    for (size_t i = 0; i < kinds.size(); ++i) {
      JexString text;
      JexStringConstructCStr(&text, ("s" + std::to_string(i)).c_str(), Heap());
      JexSource s;
      JexSourceConstruct(&s, kinds[i], &text, Heap());
      JexStringAssignCStr(&s.name, ("source " + std::to_string(i)).c_str());
      for (auto [n, value] : properties) {
        JexStringPair pair;
        JexStringPairConstructCStr(&pair, n, value, Heap());
        EXPECT_TRUE(JexSourceSetProperty(&s, &pair));
        JexStringPairDestruct(&pair);
      }
      EXPECT_TRUE(JexVectorSourcePushBack(&sources, &s));
      JexSourceDestruct(&s);
      JexStringDestruct(&text);
    }
    JexString idText, name;
    JexStringConstructCStr(&idText, id, Heap());
    JexStringConstructCStr(&name, (std::string("name of ") + id).c_str(), Heap());
    EXPECT_NE(JexRemoteParticipantConstruct(&handle, 0, &idText, &name, nullptr, nullptr, local,
                                            &sources, nullptr, &fakeController, Heap()),
              nullptr);
    JexStringDestruct(&name);
    JexStringDestruct(&idText);
    JexVectorSourceDestruct(&sources);
  }
  ~EngineParticipant() {
    JexVector<JexSharedPtr> removed;
    JexVectorSharedVoidPtrConstructDefault(&removed, Heap());
    JexRemoteParticipantReleaseSources(&handle, &removed);  // ends the source cycle
    JexVectorSharedVoidPtrDestruct(&removed);
    JexSharedPtrDestruct(&handle);
  }
  // A strong copy of source i.
  JexSharedPtr Source(size_t i) {
    JexVector<JexSharedPtr> all;
    JexVectorSharedVoidPtrConstructDefault(&all, Heap());
    JexRemoteParticipantGetSources(&handle, &all);
    JexSharedPtr out;
    JexSharedPtrConstructCopy(&out, all.begin + i);
    JexVectorSharedVoidPtrDestruct(&all);
    return out;
  }
  void SetProperty(size_t i, const char* n, const char* value) {
    JexSharedPtr s = Source(i);
    auto* r = static_cast<JexRemoteSource*>(JexSharedPtrGet(&s));
    JexStringPair pair;
    JexStringPairConstructCStr(&pair, n, value, Heap());
    JexCriticalSectionEnter(&r->lock);
    EXPECT_TRUE(JexSourceSetProperty(&r->source, &pair));
    JexCriticalSectionLeave(&r->lock);
    JexStringPairDestruct(&pair);
    JexSharedPtrDestruct(&s);
  }
};

inline const char* const kRemoteKindNames[] = {"camera", "microphone", "share"};
template <int Kind, bool Added>
inline void OnRemoteDevice(const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                           const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                           const JexSharedVoidPtr* room, const JexSharedVoidPtr* participant) {
  Add(std::string(kRemoteKindNames[Kind]) + (Added ? " added " : " removed ") +
      (participant != nullptr ? ZelkaParticipantGetId(participant) : "?") +
      (room != nullptr ? "" : " (no room)"));
}
template <int Kind>
inline void OnRemoteDeviceState(const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                                const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                                const JexSharedVoidPtr*, const JexSharedVoidPtr*, int32_t state) {
  Add(std::string(kRemoteKindNames[Kind]) + " state " + std::to_string(state));
}

class ZelkaRoomRemoteTest : public ZelkaRoomTest {
 protected:
  void SetUp() override {
    ZelkaRoomTest::SetUp();
    sourceRequests.clear();
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
    const ZelkaEndpointRemoteCallbacks families[] = {
        {&OnRemoteDevice<0, true>, &OnRemoteDevice<0, false>, &OnRemoteDeviceState<0>},
        {&OnRemoteDevice<1, true>, &OnRemoteDevice<1, false>, &OnRemoteDeviceState<1>},
        {&OnRemoteDevice<2, true>, &OnRemoteDevice<2, false>, &OnRemoteDeviceState<2>}};
    for (int kind = 0; kind < 3; ++kind)
      ASSERT_TRUE(ZelkaEndpointRegisterRemoteDeviceListener_(e, kind, &families[kind]));
    Build();
    Enter();
    Clear();
  }
  void TearDown() override {
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
    for (int kind = 0; kind < 3; ++kind) ZelkaEndpointUnregisterRemoteDeviceListener_(e, kind);
    ZelkaRoomTest::TearDown();
  }
  void Clear() {
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  // Devices listed on the endpoint: cameras, microphones, shares.
  std::string Listed() {
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
    std::string out;
    for (int kind = 0; kind < 3; ++kind)
      out += std::to_string(ZelkaEndpointGetRemoteDeviceCount_(e, kind));
    return out;
  }
  void Raise(EngineParticipant* p, size_t i, int which) {
    JexSharedPtr s = p->Source(i);
    if (which == 0) Events_()->RemoteSourceAdded(Framework(), &p->handle, &s, nullptr);
    if (which == 1) Events_()->RemoteSourceRemoved(Framework(), &p->handle, &s, nullptr);
    if (which == 2) Events_()->RemoteSourceUpdated(Framework(), &p->handle, &s, nullptr);
    JexSharedPtrDestruct(&s);
  }
  // The participant's only camera (its object, held by the device).
  ZelkaRemoteCamera* Camera(EngineParticipant* p) {
    JexSharedVoidPtr participant;
    EXPECT_TRUE(ZelkaParticipantFromFramework_(&p->handle, &participant));
    JexVector<JexSharedPtr> cameras;
    JexVectorSharedVoidPtrConstructDefault(&cameras, Heap());
    EXPECT_TRUE(ZelkaParticipantGetRemoteCameras_(&participant, &cameras));
    ZelkaRemoteCamera* c = nullptr;
    if (cameras.end - cameras.begin == 1) {
      JexSharedVoidPtr object;
      if (ZelkaDeviceGetRemoteCamera(&object, cameras.begin) != nullptr) {
        c = static_cast<ZelkaRemoteCamera*>(JexSharedVoidPtrGet(&object));
        JexSharedVoidPtrDestruct(&object);
      }
    }
    JexVectorSharedVoidPtrDestruct(&cameras);
    JexSharedVoidPtrDestruct(&participant);
    return c;
  }
};


// A virtual local renderer that records its streams and frames.
inline std::vector<std::string>* RendererLog(void* c) {
  return static_cast<std::vector<std::string>*>(c);
}
inline const ZelkaLocalRendererVirtualHooks kRecordingRenderer = {
    .onAddParticipant = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, void*) -> void* {
      return nullptr;
    },
    .onRemoveParticipant = [](const JexSharedVoidPtr*, const char*, void*) {},
    .onAddStream = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
                      const JexSharedVoidPtr* device, const JexSharedVoidPtr*,
                      void* c) -> uint64_t {
      RendererLog(c)->push_back(std::string("add stream ") + ZelkaDeviceGetNameNative(device) +
                                (participant != nullptr ? " remote" : " local"));
      return 7;
    },
    .onRemoveStream =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr* device,
           void* c, uint64_t) {
          RendererLog(c)->push_back(std::string("remove stream ") +
                                    ZelkaDeviceGetNameNative(device));
        },
    .onFrame =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*, void* c,
           uint64_t token, const JexSharedVoidPtr*) {
          RendererLog(c)->push_back("frame " + std::to_string(token));
        },
};


// In-call events as the room reports them.
inline void OnInCall(const JexSharedVoidPtr*, const ZelkaRoomInCallEvent* e) {
  Add("incall " + std::to_string(e->type) + " " + std::to_string(e->code) + " '" +
      (e->details.text != nullptr ? e->details.text : "") + "'");
}

}  // namespace zelkaroom_test

#endif

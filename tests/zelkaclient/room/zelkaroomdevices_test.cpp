// The room's devices: senders attached and detached with media, echo
// pairing, walks that change the list under them, and the endpoint's
// selected sources.
#include "zelkaclient/room/zelkaroomfixture.h"

namespace zelkaroom_test {

namespace {

struct FakeDevice {
  std::string name;
};
JexSharedVoidPtr MakeDevice(const std::string& name) {
  JexSharedVoidPtr h;
  auto* d = new FakeDevice{name};
  JexSharedVoidPtrConstruct(&h, d, Heap(), [](void* o, JexAllocator*) {
    delete static_cast<FakeDevice*>(o);
  });
  return h;
}
std::string NameOf(const JexSharedVoidPtr* h) {
  return static_cast<FakeDevice*>(JexSharedVoidPtrGet(h))->name;
}
const void* expectedRenderer = nullptr;
const void* expectedSpeaker = nullptr;
bool RecordAttach(const JexSharedVoidPtr* d, const JexSharedVoidPtr* sink) {
  const void* s = JexSharedVoidPtrGet(sink);
  Add("attach " + NameOf(d) + (s == expectedRenderer ? " renderer" : s == expectedSpeaker ? " speaker" : " ?"));
  return true;
}
bool RecordDetach(const JexSharedVoidPtr* d, const JexSharedVoidPtr*) {
  Add("detach " + NameOf(d));
  return true;
}
void RecordEcho(const JexSharedVoidPtr* m, const JexSharedVoidPtr* s, bool on) {
  Add("echo " + NameOf(m) + " " + NameOf(s) + (on ? " on" : " off"));
}
std::vector<std::string> listed;
void OnListed(const JexSharedVoidPtr*, const JexVector<JexSharedPtr>* devices) {
  listed.clear();
  for (const JexSharedPtr* p = devices->begin; p != devices->end; ++p) listed.push_back(NameOf(p));
  listed.push_back("#" + std::to_string(devices->end - devices->begin));
}

class ZelkaRoomDevicesTest : public ZelkaRoomTest {
 protected:
  void SetUp() override {
    ZelkaRoomTest::SetUp();
    for (int32_t kind : {ZELKA_ROOMDEVICE_Camera, ZELKA_ROOMDEVICE_Microphone,
                         ZELKA_ROOMDEVICE_VirtualVideoSource, ZELKA_ROOMDEVICE_VirtualAudioSource}) {
      ZelkaRoomSetSenderOperations_(kind, &RecordAttach, &RecordDetach);
    }
    ZelkaRoomSetEchoCancellation_(&RecordEcho);
    Build();
    Enter();
    ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
    expectedRenderer = JexSharedVoidPtrGet(&impl->remoteRenderer);
    expectedSpeaker = JexSharedVoidPtrGet(&impl->remoteSpeaker);
    for (const char* n : {"cam1", "cam2", "mic1", "spk1", "spk2", "ren1", "vv1", "va1"}) {
      devices_.emplace(n, MakeDevice(n));
    }
    Clear();
  }
  void TearDown() override {
    for (auto& d : devices_) JexSharedVoidPtrDestruct(&d.second);
    ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_Camera, nullptr, nullptr);
    ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_Microphone, nullptr, nullptr);
    ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_VirtualVideoSource,
                                  &ZelkaVirtualVideoSourceAddToRemoteRenderer,
                                  &ZelkaVirtualVideoSourceRemoveFromRemoteRenderer);
    ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_VirtualAudioSource,
                                  &ZelkaVirtualAudioSourceAddToRemoteSpeaker,
                                  &ZelkaVirtualAudioSourceRemoveFromRemoteSpeaker);
    ZelkaRoomSetEchoCancellation_(nullptr);
    ZelkaRoomTest::TearDown();
  }
  void Clear() {
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  const JexSharedVoidPtr* D(const char* n) { return &devices_.at(n); }
  std::map<std::string, JexSharedVoidPtr> devices_;
};

TEST_F(ZelkaRoomDevicesTest, SendersAreAttachedOnlyInMediaEnabledAndReplacedInOrder) {
  // Entered: listed, not attached.
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Camera), 1u);
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  // Replacing in MediaEnabled detaches the old camera, then attaches the new.
  ZelkaRoomAddLocalCamera(&room_, D("cam2"), true);
  ZelkaRoomAddVirtualVideoSource(&room_, D("vv1"), false);
  ZelkaRoomAddVirtualAudioSource(&room_, D("va1"), false);
  EXPECT_EQ(Seen(), (Events{"detach cam1", "attach cam2 renderer", "attach vv1 renderer",
                            "attach va1 speaker"}));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Camera), 1u);
  // Removing one not listed changes nothing; a listed one is detached.
  Clear();
  ZelkaRoomRemoveLocalCamera(&room_, D("cam1"));
  EXPECT_TRUE(Seen().empty());
  ZelkaRoomRemoveVirtualVideoSource(&room_, D("vv1"));
  EXPECT_EQ(Seen(), (Events{"detach vv1"}));
  // Disabling media detaches every sender, in the sinks' order.
  Clear();
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  EXPECT_EQ(Seen(), (Events{"detach cam2", "detach va1"}));
  // A null device is refused without a trace.
  ZelkaRoomAddLocalCamera(&room_, nullptr, false);
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Camera), 1u);
}

TEST_F(ZelkaRoomDevicesTest, EnablingMediaAttachesTheSendersAndARefusedStartDetachesThem) {
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  EXPECT_FALSE(ZelkaRoomAddLocalMicrophone(&room_, D("mic1"), false, true));
  Force(ZELKA_ROOMSTATE_MediaRouteAcquired);
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;  // cannot start
  EXPECT_FALSE(ZelkaRoomEnableMedia(&room_, &OnMediaEnabled, &OnMediaFailed, &OnMediaDisabled));
  EXPECT_EQ(Seen(), (Events{"attach cam1 renderer", "attach mic1 speaker", "detach cam1",
                            "detach mic1"}));
  EXPECT_FALSE(ZelkaRoomGetImpl_(&room_)->remoteSinksAnnounced.load());
}

TEST_F(ZelkaRoomDevicesTest, MicrophonesAndSpeakersCancelEachOthersEcho) {
  ZelkaRoomAddLocalSpeaker(&room_, D("spk1"), false, true);
  EXPECT_TRUE(Seen().empty());  // no microphone yet
  ZelkaRoomAddLocalMicrophone(&room_, D("mic1"), false, true);
  ZelkaRoomAddLocalSpeaker(&room_, D("spk2"), false, true);
  EXPECT_EQ(Seen(), (Events{"echo mic1 spk1 on", "echo mic1 spk2 on"}));
  Clear();
  ZelkaRoomRemoveLocalSpeaker(&room_, D("spk1"));
  ZelkaRoomRemoveLocalMicrophone(&room_, D("mic1"));
  EXPECT_EQ(Seen(), (Events{"echo mic1 spk1 off", "echo mic1 spk2 off"}));
  // Replacing the speakers ends the echo cancellation with the old ones.
  ZelkaRoomAddLocalMicrophone(&room_, D("mic1"), false, false);
  Clear();
  ZelkaRoomAddLocalSpeaker(&room_, D("spk1"), true, false);
  EXPECT_EQ(Seen(), (Events{"echo mic1 spk2 off"}));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Speaker), 1u);
}

TEST_F(ZelkaRoomDevicesTest, ARendererStaysListedInTheLobby) {
  ZelkaRoomAddLocalRenderer(&room_, D("ren1"), false);
  ZelkaRoomGetImpl_(&room_)->conferenceMode.store(ZELKA_ROOMCONFERENCEMODE_Lobby);
  ZelkaRoomRemoveLocalRenderer(&room_, D("ren1"));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Renderer), 1u);
  ZelkaRoomGetImpl_(&room_)->conferenceMode.store(ZELKA_ROOMCONFERENCEMODE_Group);
  ZelkaRoomRemoveLocalRenderer(&room_, D("ren1"));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Renderer), 0u);
}

TEST_F(ZelkaRoomDevicesTest, TheGettersHandOutCopiesOfTheListInOrder) {
  EXPECT_TRUE(ZelkaRoomGetSelectedLocalCameras(&room_, &OnListed));
  EXPECT_EQ(listed, (std::vector<std::string>{"#0"}));
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  ZelkaRoomAddLocalCamera(&room_, D("cam2"), false);
  EXPECT_TRUE(ZelkaRoomGetSelectedLocalCameras(&room_, &OnListed));
  EXPECT_EQ(listed, (std::vector<std::string>{"cam1", "cam2", "#2"}));
  EXPECT_FALSE(ZelkaRoomGetSelectedLocalSpeakers(&room_, nullptr));
  // The room keeps its own handles: the application's release leaves them.
  JexSharedVoidPtrDestruct(&devices_.at("cam1"));
  devices_.erase("cam1");
  EXPECT_TRUE(ZelkaRoomGetSelectedLocalCameras(&room_, &OnListed));
  EXPECT_EQ(listed, (std::vector<std::string>{"cam1", "cam2", "#2"}));
}

// A sender or echo operation whose callback changes the room's lists (an
// application that removes devices, or ends the room, from a callback the
// detach raises): it runs the test's action once, then records as usual.
std::function<void()> onceInOperation;
void RunOnce() {
  if (!onceInOperation) return;
  std::function<void()> action = std::move(onceInOperation);
  onceInOperation = nullptr;
  action();
}
bool ChangingDetach(const JexSharedVoidPtr* d, const JexSharedVoidPtr* s) {
  RecordDetach(d, s);
  RunOnce();
  return true;
}
bool ChangingAttach(const JexSharedVoidPtr* d, const JexSharedVoidPtr* s) {
  RecordAttach(d, s);
  RunOnce();
  return true;
}
void ChangingEcho(const JexSharedVoidPtr* m, const JexSharedVoidPtr* s, bool on) {
  RecordEcho(m, s, on);
  RunOnce();
}

class ZelkaRoomDeviceWalksTest : public ZelkaRoomDevicesTest {
 protected:
  void SetUp() override {
    ZelkaRoomDevicesTest::SetUp();
    for (int32_t kind : {ZELKA_ROOMDEVICE_Camera, ZELKA_ROOMDEVICE_Microphone})
      ZelkaRoomSetSenderOperations_(kind, &ChangingAttach, &ChangingDetach);
    ZelkaRoomSetEchoCancellation_(&ChangingEcho);
    devices_.emplace("cam3", MakeDevice("cam3"));
  }
  void TearDown() override {
    onceInOperation = nullptr;
    ZelkaRoomDevicesTest::TearDown();
  }
  void MediaEnabled() {
    Force(ZELKA_ROOMSTATE_MediaEnabled);
    JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  }
};

// Disabling media walks the senders; the first detach's callback removes
// every camera, the one the walk stands on included. The walk goes on over
// its own references: both cameras are detached once, the lists are empty.
TEST_F(ZelkaRoomDeviceWalksTest, ADetachThatRemovesTheWalkedCamerasLeavesTheWalkSound) {
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  ZelkaRoomAddLocalCamera(&room_, D("cam2"), false);
  ZelkaRoomAddLocalMicrophone(&room_, D("mic1"), false, false);
  MediaEnabled();
  Clear();
  onceInOperation = [this] {
    ZelkaRoomRemoveLocalCamera(&room_, D("cam1"));
    ZelkaRoomRemoveLocalCamera(&room_, D("cam2"));
  };
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  EXPECT_EQ(Seen(), (Events{"detach cam1", "detach cam2", "detach mic1"}));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Camera), 0u);
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Microphone), 1u);
}

// Disabling media detaches the senders with the state lock let go: a
// detach may end the media session, whose member meanwhile delivers media
// enabled into the room under its own lock and then takes the state lock.
// Another thread takes that lock inside the first detach (with the lock
// held it would wait until the disable returned) and finds the state
// already changed; every sender is still detached once.
TEST_F(ZelkaRoomDeviceWalksTest, ADisableDetachesItsSendersWithTheStateLockLetGo) {
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  ZelkaRoomAddLocalCamera(&room_, D("cam2"), false);
  ZelkaRoomAddLocalMicrophone(&room_, D("mic1"), false, false);
  MediaEnabled();
  Clear();
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  std::atomic<bool> taken{false};
  std::atomic<int32_t> stateSeen{-1};
  std::thread member;
  onceInOperation = [&] {
    member = std::thread([&] {
      ZelkaRoomStateLock lock(impl);
      stateSeen = impl->state.load();
      taken = true;
    });
    // Generous: the other thread only waits when the lock is held.
    for (int i = 0; i < 1000 && !taken; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  bool takenInDetach = taken.load();
  if (member.joinable()) member.join();
  EXPECT_TRUE(takenInDetach);
  EXPECT_EQ(stateSeen.load(), ZELKA_ROOMSTATE_MediaDisabling);
  EXPECT_EQ(Seen(), (Events{"detach cam1", "detach cam2", "detach mic1"}));
}

// The callback of a camera's detach removes that camera again, from a
// replace and from a remove: it is detached and unlisted once.
TEST_F(ZelkaRoomDeviceWalksTest, ADetachThatRemovesItsOwnDeviceAgainUnlistsItOnce) {
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  ZelkaRoomAddLocalCamera(&room_, D("cam2"), false);
  MediaEnabled();
  Clear();
  onceInOperation = [this] { ZelkaRoomRemoveLocalCamera(&room_, D("cam1")); };
  ZelkaRoomAddLocalCamera(&room_, D("cam3"), true);  // replaces cam1 and cam2
  EXPECT_EQ(Seen(), (Events{"detach cam1", "detach cam2", "attach cam3 renderer"}));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Camera), 1u);
  Clear();
  onceInOperation = [this] { ZelkaRoomRemoveLocalCamera(&room_, D("cam3")); };
  ZelkaRoomRemoveLocalCamera(&room_, D("cam3"));
  EXPECT_EQ(Seen(), (Events{"detach cam3"}));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Camera), 0u);
}

// Enabling media attaches the senders; the first attach's callback removes
// the second camera: a device no longer listed is not attached.
TEST_F(ZelkaRoomDeviceWalksTest, AnAttachThatRemovesALaterCameraSkipsIt) {
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  ZelkaRoomAddLocalCamera(&room_, D("cam2"), false);
  Force(ZELKA_ROOMSTATE_MediaRouteAcquired);
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;  // cannot start
  onceInOperation = [this] { ZelkaRoomRemoveLocalCamera(&room_, D("cam2")); };
  EXPECT_FALSE(ZelkaRoomEnableMedia(&room_, &OnMediaEnabled, &OnMediaFailed, &OnMediaDisabled));
  // cam2 went while media was enabling: its remove detached it.
  EXPECT_EQ(Seen(), (Events{"attach cam1 renderer", "detach cam2", "detach cam1"}));
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Camera), 1u);
}

// The echo walks: the first pairing's callback removes both speakers.
TEST_F(ZelkaRoomDeviceWalksTest, AnEchoCallbackThatRemovesTheSpeakersLeavesTheWalkSound) {
  ZelkaRoomAddLocalSpeaker(&room_, D("spk1"), false, false);
  ZelkaRoomAddLocalSpeaker(&room_, D("spk2"), false, false);
  Clear();
  onceInOperation = [this] {
    ZelkaRoomRemoveLocalSpeaker(&room_, D("spk1"));
    ZelkaRoomRemoveLocalSpeaker(&room_, D("spk2"));
  };
  ZelkaRoomAddLocalMicrophone(&room_, D("mic1"), false, true);
  EXPECT_EQ(Seen()[0], "echo mic1 spk1 on");
  EXPECT_EQ(ZelkaRoomGetLocalDeviceCount_(&room_, ZELKA_ROOMDEVICE_Speaker), 0u);
}

// The callback releases the application's last handle of the room while
// the framework's media-disabled report walks the senders: the walk and the
// report end before the room goes.
TEST_F(ZelkaRoomDeviceWalksTest, ADetachThatReleasesTheLastRoomHandleEndsTheWalkFirst) {
  ZelkaRoomAddLocalCamera(&room_, D("cam1"), false);
  ZelkaRoomAddLocalCamera(&room_, D("cam2"), false);
  MediaEnabled();
  Clear();
  onceInOperation = [this] {
    ZelkaRoomRemoveLocalCamera(&room_, D("cam1"));
    ZelkaRoomRemoveLocalCamera(&room_, D("cam2"));
    JexSharedVoidPtrDestruct(&room_);
    JexSharedVoidPtrConstructDefault(&room_);
  };
  JexSharedPtr framework;
  JexSharedPtrConstructCopy(&framework, Framework());
  Events_()->MediaDisabled(&framework, 0, nullptr);
  JexSharedPtrDestruct(&framework);
  Drain();
  EXPECT_EQ(Seen(), (Events{"detach cam1", "detach cam2"}));
}

// ---- The room's sinks at the endpoint

const void* sinkRoom = nullptr;
template <bool kRenderer, bool kAdded>
void OnSink(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr* user,
            const JexSharedVoidPtr*, const JexSharedVoidPtr* room) {
  Add(std::string(kRenderer ? "renderer" : "speaker") + (kAdded ? " added" : " removed") +
      (user != nullptr && room != nullptr && JexSharedVoidPtrGet(room) == sinkRoom ? "" : " ?"));
}

TEST_F(ZelkaRoomTest, TheEndpointListsTheRoomsSinksWhileMediaRuns) {
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  ZelkaEndpointRemoteCallbacks renderer = {};
  renderer.onSinkAdded = &OnSink<true, true>;
  renderer.onSinkRemoved = &OnSink<true, false>;
  ZelkaEndpointRemoteCallbacks speaker = {};
  speaker.onSinkAdded = &OnSink<false, true>;
  speaker.onSinkRemoved = &OnSink<false, false>;
  ASSERT_TRUE(ZelkaEndpointRegisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Renderer, &renderer));
  ASSERT_TRUE(ZelkaEndpointRegisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Speaker, &speaker));
  Build();
  Enter();
  sinkRoom = JexSharedVoidPtrGet(&room_);
  auto listed = [&] {
    return std::to_string(ZelkaEndpointGetRemoteDeviceCount_(e, ZELKA_ENDPOINTREMOTE_Renderer)) +
           std::to_string(ZelkaEndpointGetRemoteDeviceCount_(e, ZELKA_ENDPOINTREMOTE_Speaker));
  };
  // A start the framework refuses lists the sinks and withdraws them.
  Force(ZELKA_ROOMSTATE_MediaRouteAcquired);
  JexRoomImplOf(Framework())->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  {
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  EXPECT_FALSE(ZelkaRoomEnableMedia(&room_, &OnMediaEnabled, &OnMediaFailed, &OnMediaDisabled));
  EXPECT_EQ(Seen(), (Events{"renderer added", "speaker added", "renderer removed",
                            "speaker removed"}));
  EXPECT_EQ(listed(), "00");
  // Media disabled: withdrawn once.
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  ZelkaRoomAnnounceRemoteSinks_(ZelkaRoomGetImpl_(&room_), true);
  ZelkaRoomAnnounceRemoteSinks_(ZelkaRoomGetImpl_(&room_), true);
  EXPECT_EQ(listed(), "11");
  ASSERT_TRUE(ZelkaRoomDisableMedia(&room_));
  EXPECT_EQ(listed(), "00");
  EXPECT_EQ(Seen().size(), 8u);
  ASSERT_TRUE(ZelkaEndpointUnregisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Renderer));
  ASSERT_TRUE(ZelkaEndpointUnregisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Speaker));
}

// ---- Devices the endpoint selects

// The endpoint's virtual sources by id, as its Added events hand them out.
std::map<std::string, JexSharedVoidPtr> endpointSources;
void Learn(const std::string& id, const JexSharedVoidPtr* source) {
  if (endpointSources.count(id) != 0) return;
  JexSharedVoidPtrConstructCopy(&endpointSources[id], source);
}
void OnVideoAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
  Learn(ZelkaVirtualVideoSourceGetId(ZelkaVirtualVideoSourceGet(source, "test")), source);
}
void OnAudioAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
  Learn(ZelkaVirtualAudioSourceGetId(ZelkaVirtualAudioSourceGet(source, "test"))->text, source);
}
std::string SourceName(const JexSharedVoidPtr* h) {
  for (auto& s : endpointSources)
    if (JexSharedVoidPtrGet(&s.second) == JexSharedVoidPtrGet(h)) return s.first;
  return "?";
}
bool RecordSourceAttach(const JexSharedVoidPtr* d, const JexSharedVoidPtr* sink) {
  const void* s = JexSharedVoidPtrGet(sink);
  Add("attach " + SourceName(d) +
      (s == expectedRenderer ? " renderer" : s == expectedSpeaker ? " speaker" : " ?"));
  return true;
}
bool RecordSourceDetach(const JexSharedVoidPtr* d, const JexSharedVoidPtr*) {
  Add("detach " + SourceName(d));
  return true;
}

class ZelkaRoomEndpointDevicesTest : public ZelkaRoomTest {
 protected:
  void SetUp() override {
    ZelkaRoomTest::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    for (int32_t kind : {ZELKA_ROOMDEVICE_VirtualVideoSource, ZELKA_ROOMDEVICE_VirtualAudioSource})
      ZelkaRoomSetSenderOperations_(kind, &RecordSourceAttach, &RecordSourceDetach);
    ZelkaEndpointVirtualVideoCallbacks video = {
        .onAdded = &OnVideoAdded,
    };
    ZelkaEndpointVirtualAudioCallbacks audio = {
        .onAdded = &OnAudioAdded,
    };
    ASSERT_TRUE(ZelkaEndpointRegisterVirtualVideoSourceEventListener(e_, &video));
    ASSERT_TRUE(ZelkaEndpointRegisterVirtualAudioSourceEventListener(e_, &audio));
    ASSERT_TRUE(ZelkaEndpointCreateVirtualVideoSource(e_, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera,
                                                      "vcam", "Camera"));
    ASSERT_TRUE(ZelkaEndpointCreateVirtualAudioSource(e_, "Microphone", "vmic", "{}"));
    Drain();
    ASSERT_EQ(endpointSources.size(), 2u);
  }
  void TearDown() override {
    ZelkaEndpointUnregisterVirtualVideoSourceEventListener(e_);
    ZelkaEndpointUnregisterVirtualAudioSourceEventListener(e_);
    for (auto& s : endpointSources) JexSharedVoidPtrDestruct(&s.second);
    endpointSources.clear();
    ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_VirtualVideoSource,
                                  &ZelkaVirtualVideoSourceAddToRemoteRenderer,
                                  &ZelkaVirtualVideoSourceRemoveFromRemoteRenderer);
    ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_VirtualAudioSource,
                                  &ZelkaVirtualAudioSourceAddToRemoteSpeaker,
                                  &ZelkaVirtualAudioSourceRemoveFromRemoteSpeaker);
    ZelkaRoomTest::TearDown();
  }
  // Built and listed with the user, as a room the service reports created.
  void BuildRoom() {
    Build();
    ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
    ASSERT_TRUE(ZelkaUserAddRoom_(ZelkaUserGet(&user_, "test"), &room_, &impl->id));
    expectedRenderer = JexSharedVoidPtrGet(&impl->remoteRenderer);
    expectedSpeaker = JexSharedVoidPtrGet(&impl->remoteSpeaker);
  }
  void Clear() {
    std::lock_guard<std::mutex> l(seenMutex);
    seen.clear();
  }
  void Select(bool on) {
    ASSERT_TRUE(ZelkaEndpointSelectVirtualCamera(e_, on ? &endpointSources.at("vcam") : nullptr));
    ASSERT_TRUE(
        ZelkaEndpointSelectVirtualMicrophone(e_, on ? &endpointSources.at("vmic") : nullptr));
  }
  JexSizeT Count(int32_t kind) { return ZelkaRoomGetLocalDeviceCount_(&room_, kind); }
  ZelkaEndpoint* e_ = nullptr;
};

TEST_F(ZelkaRoomEndpointDevicesTest, SourcesSelectedOnTheEndpointAreSentAndWithdrawn) {
  BuildRoom();
  Enter();
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  Clear();
  Select(true);
  EXPECT_EQ(Seen(), (Events{"attach vcam renderer", "attach vmic speaker"}));
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualVideoSource), 1u);
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualAudioSource), 1u);
  Clear();
  Select(false);
  EXPECT_EQ(Seen(), (Events{"detach vcam", "detach vmic"}));
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualVideoSource), 0u);
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualAudioSource), 0u);
}

// Every local device type goes to its own list and leaves it again; the
// remote types and unknown ones are left alone.
TEST_F(ZelkaRoomEndpointDevicesTest, EachLocalDeviceTypeIsListedByItsKindAndOtherTypesIgnored) {
  BuildRoom();
  const struct {
    int32_t type;
    int32_t kind;  // -1: ignored
  } rows[] = {{ZELKA_DEVICETYPE_LocalCamera, ZELKA_ROOMDEVICE_Camera},
              {ZELKA_DEVICETYPE_LocalMicrophone, ZELKA_ROOMDEVICE_Microphone},
              {ZELKA_DEVICETYPE_LocalMonitor, ZELKA_ROOMDEVICE_Monitor},
              {ZELKA_DEVICETYPE_LocalWindowShare, ZELKA_ROOMDEVICE_WindowShare},
              {ZELKA_DEVICETYPE_LocalSpeaker, ZELKA_ROOMDEVICE_Speaker},
              {ZELKA_DEVICETYPE_LocalRenderer, ZELKA_ROOMDEVICE_Renderer},
              {ZELKA_DEVICETYPE_VirtualVideoSource, ZELKA_ROOMDEVICE_VirtualVideoSource},
              {ZELKA_DEVICETYPE_VirtualAudioSource, ZELKA_ROOMDEVICE_VirtualAudioSource},
              {ZELKA_DEVICETYPE_RemoteCamera, -1},
              {ZELKA_DEVICETYPE_RemoteMicrophone, -1},
              {ZELKA_DEVICETYPE_RemoteWindowShare, -1},
              {ZELKA_DEVICETYPE_RemoteSpeaker, -1},
              {ZELKA_DEVICETYPE_RemoteRenderer, -1},
              {42, -1}};
  auto total = [&] {
    JexSizeT n = 0;
    for (int32_t kind = 0; kind < ZELKA_ROOMDEVICE_COUNT; ++kind) n += Count(kind);
    return n;
  };
  ASSERT_EQ(total(), 0u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    // The device wraps an object the room only lists (no media runs).
    JexSharedVoidPtr device;
    ASSERT_NE(ZelkaDeviceConstruct_(&device, &user_, row.type, Heap()), nullptr);
    ZelkaRoomAddRemoveDevice_(&room_, &device, false);
    ZelkaRoomAddRemoveDevice_(&room_, &device, false);  // twice: listed once
    if (row.kind >= 0) {
      EXPECT_EQ(Count(row.kind), 1u);
      EXPECT_EQ(total(), 1u);
    } else {
      EXPECT_EQ(total(), 0u);
    }
    ZelkaRoomAddRemoveDevice_(&room_, &device, true);
    EXPECT_EQ(total(), 0u);
    JexSharedVoidPtrDestruct(&device);
  }
}

TEST_F(ZelkaRoomEndpointDevicesTest, ALateRoomListsTheSelectedSourcesOnce) {
  Select(true);
  Clear();
  BuildRoom();
  // Listed, not sent: the room is not in a call yet.
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualVideoSource), 1u);
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualAudioSource), 1u);
  // Heard of again (the endpoint replays on a second arrival), still once.
  ZelkaEndpointAnnounceVirtualSources_(e_, &room_, true);
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualVideoSource), 1u);
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualAudioSource), 1u);
  // A null handle is refused without a trace.
  ZelkaRoomAddRemoveDevice_(&room_, nullptr, false);
  Select(false);
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualVideoSource), 0u);
  EXPECT_EQ(Count(ZELKA_ROOMDEVICE_VirtualAudioSource), 0u);
}

TEST_F(ZelkaRoomDevicesTest, TheRemoteSinksResumeOnlyWhileAnnouncedInMediaEnabled) {
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  ASSERT_NE(expectedRenderer, nullptr);
  ASSERT_NE(expectedSpeaker, nullptr);
  EXPECT_FALSE(ZelkaRoomResumeRemoteRenderer_(&room_));
  Force(ZELKA_ROOMSTATE_MediaEnabled);
  EXPECT_FALSE(ZelkaRoomResumeRemoteSpeaker_(&room_));
  ZelkaRoomAnnounceRemoteSinks_(impl, true);
  EXPECT_TRUE(ZelkaRoomResumeRemoteRenderer_(&room_));  // not paused
  EXPECT_TRUE(ZelkaRoomResumeRemoteSpeaker_(&room_));
  ASSERT_TRUE(ZelkaRemoteSpeakerPause(static_cast<ZelkaRemoteSpeaker*>(
      JexSharedVoidPtrGet(&impl->remoteSpeaker))));
  EXPECT_TRUE(ZelkaRoomResumeRemoteSpeaker_(&room_));
  EXPECT_FALSE(ZelkaRemoteSpeakerIsPaused(static_cast<ZelkaRemoteSpeaker*>(
      JexSharedVoidPtrGet(&impl->remoteSpeaker))));
  ZelkaRoomAnnounceRemoteSinks_(impl, false);
  EXPECT_FALSE(ZelkaRoomResumeRemoteSpeaker_(&room_));
}

// ---- In-call events


}  // namespace
}  // namespace zelkaroom_test

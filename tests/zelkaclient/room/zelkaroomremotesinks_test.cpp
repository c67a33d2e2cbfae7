// The room's remote renderer over a real room (logged-in user on the
// scripted service, scripted membership) with a real local camera on the
// virtual camera layer sending to it: a moderator's camera mute stops the
// camera's stream toward the room and an unmute restarts it; the
// application's own pause and resume reach the endpoint's remote renderer
// family; the speaker's pause reaches the endpoint's speaker family.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientroom_impl.h"
#include "rtp/rtpsessiontestutil.h"
#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextimermanager.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/renderers/zelkaremoterenderer.h"
#include "jex/zelkaclient/devices/zelkaremotespeaker.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "tests/common/scriptedmembership.h"
#include "tests/common/scriptedsignalling.h"
#include "tests/common/tempfolder.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkaroomremotesinks_test {

namespace roomremotesinkstest {

std::mutex eventsLock;
std::vector<std::string> events;  // the endpoint's remote renderer and speaker families

void Record(const char* kind, int32_t state) {
  std::lock_guard<std::mutex> hold(eventsLock);
  events.push_back(std::string(kind) + " " + ZelkaDeviceStateToString(state));
}

std::atomic<bool> drained{false};

void OnRtp(JexRtpSession*, const JexRtpPacket*, const JexDataBuffer*, bool,
           const JexTransportAddress*, const JexTransportReceiveTime*) {}

void OnLogin(JexSharedVoidPtr*, ZelkaUserLoginResult, bool, const ZelkaTenantCapabilities*) {}
const ZelkaUserLoginCallbacks kLogin = {
    .onLoginComplete = &OnLogin,
};

class ZelkaRoomRemoteSinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(eventsLock);
      events.clear();
    }
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ASSERT_TRUE(JexDeviceManagerInitialize());
    JexDeviceVirtualReset();
    ASSERT_NE(ZelkaEndpointConstruct(&endpoint_, nullptr, 0, 8, nullptr, Heap()), nullptr);
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    ZelkaUserSetServiceFactory_(&Factory, this);
    ASSERT_NE(ZelkaUserConstruct(&user_, &endpoint_, Heap()), nullptr);
    service_.membership = membership_.Handle();
    ASSERT_TRUE(
        ZelkaUserLogin(ZelkaUserGet(&user_, "test"), "alice", "pw", "chat.test", 0, "WSS", &kLogin));
    service_.LoginResult(0, "alice");
    ASSERT_NE(ZelkaRoomImplConstructWithIdAfterSharedPtr(&room_, &user_, "room1", "token1", Heap()),
              nullptr);
    impl_ = ZelkaRoomGetImpl_(&room_);
    ASSERT_NE(impl_, nullptr);
    renderer_ = static_cast<ZelkaRemoteRenderer*>(JexSharedVoidPtrGet(&impl_->remoteRenderer));
    speaker_ = static_cast<ZelkaRemoteSpeaker*>(JexSharedVoidPtrGet(&impl_->remoteSpeaker));
    ASSERT_NE(renderer_, nullptr);
    ASSERT_NE(speaker_, nullptr);
    static const ZelkaEndpointRemoteCallbacks kRenderer = {
        .onSinkStateUpdated = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                                 const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                                 const JexSharedVoidPtr*,
                                 int32_t state) { Record("renderer", state); }};
    static const ZelkaEndpointRemoteCallbacks kSpeaker = {
        .onSinkStateUpdated = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                                 const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                                 const JexSharedVoidPtr*,
                                 int32_t state) { Record("speaker", state); }};
    ASSERT_TRUE(ZelkaEndpointRegisterRemoteRendererEventListener(e_, &kRenderer));
    ASSERT_TRUE(ZelkaEndpointRegisterRemoteSpeakerEventListener(e_, &kSpeaker));
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "sinkstest", 0, 1, JexMemoryGetAllocator()),
              nullptr);
  }

  void TearDown() override {
    if (connection_ != nullptr) JexMediaConnectionDestruct(&connection_);
    if (camera_.refCount != nullptr) {
      ZelkaLocalCameraRemoveFromRemoteRenderer(&camera_, &impl_->remoteRenderer);
      ZelkaLocalCameraDisable(&camera_);
      JexSharedVoidPtrDestruct(&camera_);
    }
    if (e_ != nullptr) {
      ZelkaEndpointUnregisterRemoteRendererEventListener(e_);
      ZelkaEndpointUnregisterRemoteSpeakerEventListener(e_);
    }
    membership_.ForgetConnections();
    if (room_.refCount != nullptr) JexSharedVoidPtrDestruct(&room_);
    if (user_.refCount != nullptr) JexSharedVoidPtrDestruct(&user_);
    Drain();
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    if (e_ != nullptr) ZelkaEndpointDisable(e_);
    JexSharedVoidPtrDestruct(&endpoint_);
    ZelkaExecutorJoinCleanUps(true);
    if (capturer_ != nullptr) {
      JexVideoCapturerDestruct(capturer_);
      delete capturer_;
    }
    JexTimerManagerDestruct(&timers_);
    JexDeviceVirtualReset();
    JexDeviceManagerUninitialize();
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    ZelkaTestAwaitLibraryStop();
  }

  static JexUserService* Factory(const ZelkaUserServiceRequest*, void* context) {
    auto* self = static_cast<ZelkaRoomRemoteSinksTest*>(context);
    JexRefCountAddRef(self->service_.Service()->refCount);
    return self->service_.Service();
  }

  void Drain() {
    if (e_ == nullptr) return;
    drained = false;
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(e_, [](JexProperties*) { drained = true; }, nullptr));
    for (int i = 0; i < 1000 && !drained; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(drained.load());
  }

  // The framework room's media session gets a video connection on
  // loopback, as a call's media would give it, so that a stream toward the
  // room's renderer can be shared.
  void AddVideoConnection() {
    ASSERT_TRUE(world_.ok);
    JexRoomImpl* framework = JexRoomImplOf(ZelkaRoomGetJexRoom_(&room_));
    ASSERT_NE(framework, nullptr);
    ASSERT_NE(framework->mediaSession, nullptr);
    JexMediaConnectionConfig config;
    memset(&config, 0, sizeof config);
    config.rtcpMode = 1;
    config.rtpReceived = &OnRtp;
    config.timerManager = &world_.timers;
    config.feedbackInterval = 100000000;
    config.allocator = Heap();
    JexConnection local;
    JexConnectionConstruct(&local, 2, JEX_MEDIATYPE_Video, 2, Heap());
    local.rtcpMux = true;
    JexVector<JexTransportAddress> a = world_.Addresses("127.0.0.1", 0);
    JexComponent component;
    JexComponentConstruct(&component, 0, &a, Heap());
    EXPECT_TRUE(JexVectorComponentPushBack(&local.components, &component));
    JexComponentDestruct(&component);
    JexTransportAddressVectorDestruct(&a);
    const bool built = JexMediaConnectionConstruct(&connection_, &config, &local, nullptr, "cname",
                                                   "Display", "video", 1, nullptr, nullptr,
                                                   nullptr, nullptr, Heap()) != nullptr;
    JexConnectionDestruct(&local);
    ASSERT_TRUE(built);
    ASSERT_TRUE(JexClientMediaSessionAddConnection(framework->mediaSession, connection_));
  }

  // A detected camera (on the endpoint's list) over a virtual camera, sending
  // to the room's remote renderer.
  void SendCamera() {
    ASSERT_NO_FATAL_FAILURE(AddVideoConnection());
    std::string clip = temp_ / "clip.y4m";
    {
      std::ofstream out(clip, std::ios::binary);
      out << "YUV4MPEG2 W320 H180 F30:1 Ip A1:1 C420jpeg\n";
      std::string picture(320 * 180 * 3 / 2, '\x40');
      for (int i = 0; i < 4; ++i) out << "FRAME\n" << picture;
    }
    ASSERT_TRUE(JexDeviceVirtualAddCameraFromFile("clip", clip.c_str()));
    capturer_ = new JexVideoCapturer();
    JexString id;
    JexStringConstructCStr(&id, "clip", JexMemoryGetAllocator());
    const bool built = JexVideoCapturerConstruct(capturer_, &id, JexMemoryGetAllocator()) != nullptr;
    JexStringDestruct(&id);
    if (!built) {
      delete capturer_;
      capturer_ = nullptr;
    }
    ASSERT_TRUE(built);
    ASSERT_NE(ZelkaLocalCameraConstruct(&camera_, &endpoint_, capturer_, &timers_,
                                        JexMemoryGetAllocator()),
              nullptr);
    ASSERT_TRUE(zelkadevices::Append(&e_->devices.cameras, &camera_));
    ASSERT_TRUE(ZelkaLocalCameraAddToRemoteRenderer(&camera_, &impl_->remoteRenderer));
    auto* c = static_cast<ZelkaLocalCamera*>(camera_.object);
    {
      JexCriticalSectionEnter(&c->rendererLock);
      for (ZelkaVirtualVideoSink* k = c->remoteStreams; k != nullptr; k = k->next)
        if (k->renderer == renderer_) stream_ = k;
      JexCriticalSectionLeave(&c->rendererLock);
    }
    ASSERT_NE(stream_, nullptr);
    Drain();  // the camera starts for its first stream
    ASSERT_TRUE(c->started.load());
  }

  ZelkaRemoteRendererStream* Stream() {
    return static_cast<ZelkaRemoteRendererStream*>(
        static_cast<JexSharedVoidPtr*>(stream_->stream)->object);
  }

  // How many of count pushed frames the stream dropped as paused.
  uint64_t DroppedOf(uint32_t count) {
    const uint64_t before = Stream()->framesDropped.load();
    auto* c = static_cast<ZelkaLocalCamera*>(camera_.object);
    EXPECT_TRUE(JexDeviceVirtualPushCamera(c->capturer, count));
    return Stream()->framesDropped.load() - before;
  }

  std::vector<std::string> Events() {
    Drain();
    std::lock_guard<std::mutex> hold(eventsLock);
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }

  RtpSessionWorld world_;
  JexMediaConnection* connection_ = nullptr;
  JexTestTempFolder temp_{"zelkaroomremotesinks"};
  std::string machineIdPath_;
  JexSharedVoidPtr endpoint_{}, user_{}, room_{}, camera_{};
  ZelkaEndpoint* e_ = nullptr;
  ZelkaRoomImpl* impl_ = nullptr;
  ZelkaRemoteRenderer* renderer_ = nullptr;
  ZelkaRemoteSpeaker* speaker_ = nullptr;
  JexVideoCapturer* capturer_ = nullptr;
  ZelkaVirtualVideoSink* stream_ = nullptr;
  JexTimerManager timers_{};
  JexTestScriptedService service_;
  ScriptedMembership membership_;
};

TEST_F(ZelkaRoomRemoteSinksTest, AModeratorsCameraMuteStopsTheCamerasStreamAndTheUnmuteRestartsIt) {
  ASSERT_NO_FATAL_FAILURE(SendCamera());
  // Sending: frames are not dropped as paused.
  EXPECT_FALSE(Stream()->paused.load());
  // The moderator's hard mute pauses the room's renderer and, through the
  // room, the camera's stream toward it; frames go no further.
  ZelkaEndpointProcessModerationCameraMute(e_, &impl_->remoteRenderer, &user_, &room_, true, true);
  EXPECT_TRUE(ZelkaRemoteRendererIsPaused(renderer_));
  EXPECT_FALSE(ZelkaRemoteRendererIsClientCanResume(renderer_));
  EXPECT_TRUE(Stream()->paused.load());
  EXPECT_EQ(DroppedOf(3), 3u);
  EXPECT_FALSE(ZelkaRemoteRendererResume(renderer_));  // not the application's to lift
  EXPECT_TRUE(Stream()->paused.load());
  // The unmute restarts the stream.
  ZelkaEndpointProcessModerationCameraMute(e_, &impl_->remoteRenderer, &user_, &room_, true, false);
  EXPECT_FALSE(ZelkaRemoteRendererIsPaused(renderer_));
  EXPECT_FALSE(Stream()->paused.load());
  std::vector<std::string> seen = Events();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "renderer Paused"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "renderer Resumed"), seen.end());
}

TEST_F(ZelkaRoomRemoteSinksTest, TheApplicationsPauseStopsTheStreamAndIsReportedOnce) {
  ASSERT_NO_FATAL_FAILURE(SendCamera());
  Events();
  ASSERT_TRUE(ZelkaRemoteRendererPause(renderer_));
  EXPECT_TRUE(Stream()->paused.load());
  EXPECT_EQ(DroppedOf(2), 2u);
  EXPECT_EQ(Events(), (std::vector<std::string>{"renderer Paused"}));
  // A camera the application paused itself stays paused on resume.
  ASSERT_TRUE(ZelkaLocalCameraPause_(&camera_));
  ASSERT_TRUE(ZelkaRemoteRendererResume(renderer_));
  EXPECT_TRUE(Stream()->paused.load());
  ASSERT_TRUE(ZelkaLocalCameraResume(&camera_));
  ASSERT_TRUE(ZelkaRemoteRendererPause(renderer_));
  ASSERT_TRUE(ZelkaRemoteRendererResume(renderer_));
  EXPECT_FALSE(Stream()->paused.load());
  EXPECT_EQ(Events(), (std::vector<std::string>{"renderer Resumed", "renderer Paused",
                                                "renderer Resumed"}));
}

TEST_F(ZelkaRoomRemoteSinksTest, TheSpeakersPauseAndResumeReachTheEndpoint) {
  Events();
  ASSERT_TRUE(ZelkaRemoteSpeakerPause(speaker_));
  EXPECT_TRUE(ZelkaRemoteSpeakerIsPaused(speaker_));
  ASSERT_TRUE(ZelkaRemoteSpeakerResume(speaker_));
  EXPECT_EQ(Events(), (std::vector<std::string>{"speaker Paused", "speaker Resumed"}));
  // A moderator's hard mute is reported by the moderation, once.
  ZelkaEndpointProcessModerationMicrophoneMute(e_, &impl_->remoteSpeaker, &user_, &room_, true,
                                               true);
  EXPECT_TRUE(ZelkaRemoteSpeakerIsPaused(speaker_));
  EXPECT_FALSE(ZelkaRemoteSpeakerResume(speaker_));
  std::vector<std::string> seen = Events();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "speaker Paused"), 1);
}

}  // namespace roomremotesinkstest

}  // namespace zelkaroomremotesinks_test

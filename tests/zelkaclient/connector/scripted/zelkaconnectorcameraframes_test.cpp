// The connector's rows over the real endpoint for remote camera frames: a
// camera the endpoint reported is shown at the size asked for and its frames
// reach the connector's listener; a handle never reported, or one withdrawn,
// is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/connector/zelkaconnectorlisteners.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "tests/common/connectorfakes.h"

namespace {

using namespace connectorfakes;

// Both fake operation tables append here in the order they are called, so comparing the whole
// vector checks the order of the calls as well as their content. SetUp empties it before each
// test; within a test it keeps growing, which is why a later expectation repeats the earlier
// lines.
std::vector<std::string> g_events;  // what the fake participant and source were asked

const ZelkaRemoteSourceOps kSource = {
    .getName = [](void*) { return "Cam"; },
    .getId = [](void*) { return "cam-1"; },
    .hideStatic = [](void*) { g_events.push_back("hide static"); },
    .showStatic = [](void*) { g_events.push_back("show static"); },
};

const ZelkaRemoteParticipantOps kParticipant = {
    .getName = [](void*) { return "Carol"; },
    .getId = [](void*) { return "carol-id"; },
    .getApplicationType = [](void*) { return 0; },
    .changeStaticSourceCount =
        [](void*, int32_t delta) { g_events.push_back("static " + std::to_string(delta)); },
    .requestStaticSource =
        [](void*, uint32_t w, uint32_t h, int64_t, void*) {
          // The size is recorded as it arrives: 320 and 180 give "request 320x180". The interval
          // and the last argument are ignored, so no test here checks them.
          g_events.push_back("request " + std::to_string(w) + "x" + std::to_string(h));
          // True accepts the request; the frame listener's registration in the first test expects
          // that answer.
          return true;
        },
    .removeStaticSource = [](void*,
                             const char* id) { g_events.push_back(std::string("remove ") + id); },
};

// The listener is a plain function without a context argument, so what it saw goes into globals
// that SetUp resets.
std::atomic<int> g_frames{0};
std::atomic<const void*> g_frameCamera{nullptr};
void OnFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr* camera, const JexSharedVoidPtr*,
             const JexSharedVoidPtr* frame) {
  // A call without a frame object does not count, yet the camera below is stored either way. A
  // test that expects two frames therefore also checks that both carried an object.
  if (frame != nullptr && frame->object != nullptr) ++g_frames;
  g_frameCamera = camera->object;
}
void OnDevice(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*) {}
void OnDeviceState(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                   int32_t) {}

// Runs the connector on a mixed operation table: the rows for remote camera events, remote camera
// frames and device ids are the real ones, the others stay fake. The camera is a real object built
// over the fake source and participant, so a registration travels from the connector through the
// real endpoint to the camera and ends as lines in g_events.
class ZelkaConnectorCameraFramesTest : public ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    g_events.clear();
    g_frames = 0;
    g_frameCamera = nullptr;
    // Both handles point at this one object and carry an empty deleter, so releasing them leaves
    // it alone. Being static, it outlives whatever references the camera holds.
    static JexSharedVoidPtr world;  // the fake participant and source: never dereferenced
    ZelkaRemoteSourceLink source;
    ZelkaRemoteParticipantLink participant;
    JexSharedVoidPtrConstruct(&source.source, &world, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    source.operations = &kSource;
    JexSharedVoidPtrConstruct(&participant.participant, &world, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    participant.operations = &kParticipant;
    // The camera is built from the two links, which are then destroyed before any test uses it.
    // The operation tables they point to are namespace constants and stay valid.
    ASSERT_NE(ZelkaRemoteCameraConstruct(&camera_, &source, &participant, JexMemoryGetAllocator()),
              nullptr);
    JexSharedVoidPtrDestruct(&source.source);
    JexSharedVoidPtrDestruct(&participant.participant);
    ASSERT_NE(ZelkaDeviceConstructFromRemoteCamera(&device_, &camera_, JexMemoryGetAllocator()),
              nullptr);
    // The fake table with the real rows of remote cameras and their frames.
    const ZelkaConnectorPeerOps* real = ZelkaConnectorGetPeerOps_();
    // The whole fake table is copied first and single rows are replaced afterwards; in the other
    // order the copy would overwrite the real rows.
    mixed_ = *c_->ops;
    mixed_.endpointRegisterRemoteCameraEventListener =
        real->endpointRegisterRemoteCameraEventListener;
    mixed_.endpointUnregisterRemoteCameraEventListener =
        real->endpointUnregisterRemoteCameraEventListener;
    mixed_.deviceGetId = real->deviceGetId;
    mixed_.endpointRegisterRemoteCameraFrameListener =
        real->endpointRegisterRemoteCameraFrameListener;
    mixed_.endpointUnregisterRemoteCameraFrameListener =
        real->endpointUnregisterRemoteCameraFrameListener;
    // The connector now points into this fixture, so mixed_ has to stay alive until the base
    // TearDown has finished. The switch comes before connecting and registering so that both
    // already go through the real rows.
    c_->ops = &mixed_;
    e_ = ZelkaEndpointGet(&c_->endpoint, "test");
    ASSERT_NE(e_, nullptr);
    ConnectFully();
    // The registration is made on a connected connector, before any test calls Report. OnDevice
    // serves as both the added and the removed callback because the two share one signature.
    ASSERT_TRUE(
        ZelkaConnectorRegisterRemoteCameraEventListener(c_, &OnDevice, &OnDevice, &OnDeviceState));
  }
  void TearDown() override {
    // Torn down in the reverse of SetUp: the listener goes first, then the camera is disabled
    // while its handle is still held, then the device and camera handles are released, and the
    // connector goes last.
    ZelkaConnectorUnregisterRemoteCameraEventListener(c_);
    ZelkaRemoteCameraDisable(static_cast<ZelkaRemoteCamera*>(camera_.object));
    JexSharedVoidPtrDestruct(&device_);
    JexSharedVoidPtrDestruct(&camera_);
    ConnectorTest::TearDown();
  }
  void Report(int32_t state) {
    // Feeds the event straight into the real endpoint, as if a room had reported the device. The
    // state decides whether the camera becomes known or is withdrawn; the other handles are null,
    // so the event names no participant.
    ZelkaEndpointOnRemoteDeviceEvent_(e_, &device_, nullptr, nullptr, nullptr, nullptr, state);
  }
  void Deliver() {
    JexVideoFrame frame;
    // A small I420 frame of 32x16 without pixel data is enough, since the listener looks only at
    // whether a frame object is present. The frame is destroyed as soon as it has been added to
    // the camera.
    JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 32, 16, nullptr, 0,
                                          nullptr, JexMemoryGetAllocator(),
                                          JexMemoryGetAllocator());
    ZelkaRemoteCameraAddFrame(static_cast<ZelkaRemoteCamera*>(camera_.object), &frame);
    JexVideoFrameDestruct(&frame);
  }

  // Holds no usable rows until SetUp assigns it.
  ZelkaConnectorPeerOps mixed_;
  ZelkaEndpoint* e_ = nullptr;
  JexSharedVoidPtr camera_ = {}, device_ = {};
};

TEST_F(ZelkaConnectorCameraFramesTest, AReportedCameraIsShownAndItsFramesReachTheListener) {
  Report(ZELKA_DEVICESTATE_Added);
  // Copies of the application's handle name one camera.
  JexSharedVoidPtr copy;
  // A copy has its own handle address but the same object, so an id taken through either has to be
  // equal. Registering and unregistering through the copy shows that the match does not depend on
  // the handle's address.
  JexSharedVoidPtrConstructCopy(&copy, &camera_);
  const std::string id = mixed_.deviceGetId(&camera_);
  EXPECT_EQ(id, mixed_.deviceGetId(&copy));
  ASSERT_TRUE(
      ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrame, &copy, 320, 180, 66666666));
  // One registration first raises the count of static sources by one and then requests the size
  // that was asked for, unchanged.
  EXPECT_EQ(g_events, (std::vector<std::string>{"static 1", "request 320x180"}));
  Deliver();
  Deliver();
  EXPECT_EQ(g_frames.load(), 2);
  // Report was given device_, which wraps the camera, but the listener receives the camera object
  // itself.
  EXPECT_EQ(g_frameCamera.load(), camera_.object);
  ASSERT_TRUE(ZelkaConnectorUnregisterRemoteCameraFrameListener(c_, &copy));
  Deliver();
  EXPECT_EQ(g_frames.load(), 2);
  // Unregistering undoes the registration: the count goes back down by one, the static source is
  // hidden, and it is removed by the id "cam-1" that the source table returns. The frame delivered
  // afterwards adds neither a call nor a count.
  EXPECT_EQ(g_events, (std::vector<std::string>{"static 1", "request 320x180", "static -1",
                                                "hide static", "remove cam-1"}));
  JexSharedVoidPtrDestruct(&copy);
}

TEST_F(ZelkaConnectorCameraFramesTest, HandlesNeverReportedOrWithdrawnAreRefused) {
  // not reported by the endpoint: never taken as a camera
  JexSharedVoidPtr other;
  // The object behind this handle is an int, so the connector has to refuse it without treating it
  // as a camera. The deleter frees it when the handle is released at the end.
  JexSharedVoidPtrConstruct(&other, new int(7), JexMemoryGetAllocator(),
                            [](void* o, JexAllocator*) { delete static_cast<int*>(o); });
  EXPECT_FALSE(
      ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrame, &other, 320, 180, 66666666));
  // camera_ is a genuine camera, but Report has not run yet: knowing the object is not enough, the
  // endpoint must have announced it.
  EXPECT_FALSE(
      ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrame, &camera_, 320, 180, 66666666));
  JexSharedVoidPtr empty;
  JexSharedVoidPtrConstructDefault(&empty);
  // A handle without an object has no id, and the answer is null rather than an empty text.
  EXPECT_EQ(mixed_.deviceGetId(&empty), nullptr);
  // reported, then withdrawn
  Report(ZELKA_DEVICESTATE_Added);
  Report(ZELKA_DEVICESTATE_Removed);
  EXPECT_FALSE(
      ZelkaConnectorRegisterRemoteCameraFrameListener(c_, &OnFrame, &camera_, 320, 180, 66666666));
  // None of the three refusals reached the participant or the source: no count was changed and no
  // size requested.
  EXPECT_TRUE(g_events.empty());
  JexSharedVoidPtrDestruct(&other);
}

}  // namespace

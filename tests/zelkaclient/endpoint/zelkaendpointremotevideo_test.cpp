// Video requests for remote cameras and window shares through the
// endpoint: a real camera and window share over a fake participant that
// records what it is asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jextimermanager.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "jex/zelkaclient/devices/zelkaremotewindowshare.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"
#include "zelkaapi_endpointmedia.h"
#include "tests/common/lentblocks.h"

namespace {

// Shared by the source and participant callbacks, so the order between the two is recorded as
// well. SetUp empties it for each test.
std::vector<std::string> g_remoteVideoAsked;  // what the fake participant was asked
JexTimerManager* g_remoteVideoTimers = nullptr;

const ZelkaRemoteSourceOps kRemoteVideoSource = {
    .getName = [](void*) { return "Shared"; },
    .getId = [](void*) { return "src-1"; },
    .hideStatic = [](void*) { g_remoteVideoAsked.push_back("hide static"); },
    .showStatic = [](void*) { g_remoteVideoAsked.push_back("show static"); },
};

const ZelkaRemoteParticipantOps kRemoteVideoParticipant = {
    .getName = [](void*) { return "Dora"; },
    .getId = [](void*) { return "dora-id"; },
    .getApplicationType = [](void*) { return 0; },
    .changeStaticSourceCount =
        [](void*, int32_t delta) {
          // Notes the change and not a total: "static 1" means one more static source.
          g_remoteVideoAsked.push_back("static " + std::to_string(delta));
        },
    .requestStaticSource =
        [](void*, uint32_t w, uint32_t h, int64_t, void*) {
          // The frame interval is not recorded, so the tests check the size alone. Returning true
          // accepts the request.
          g_remoteVideoAsked.push_back("request " + std::to_string(w) + "x" + std::to_string(h));
          return true;
        },
    .removeStaticSource =
        [](void*, const char* id) { g_remoteVideoAsked.push_back(std::string("remove ") + id); },
    .getTimerManager = [](void*) { return g_remoteVideoTimers; },
};

struct RemoteVideoAnswer {
  const void* endpoint;
  const void* device;
};
std::vector<RemoteVideoAnswer> g_remoteVideoAnswers;
// The addresses are kept for comparison only. The device that arrives is the camera or window
// share itself, not the device handle wrapped around it.
void RemoteVideoArrived(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* device) {
  g_remoteVideoAnswers.push_back({endpoint->object, device->object});
}

// Runs each test for both kinds, with parameter 0 for a remote camera and 1 for a window share.
// The helpers pick the matching call, so the test bodies stay the same.
class ZelkaEndpointRemoteVideoTest : public ZelkaEndpointFixture,
                                     public ::testing::WithParamInterface<int> {
 protected:
  ZelkaEndpointRemoteVideoTest() : ZelkaEndpointFixture("zelkaendpointremotevideo") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    ASSERT_NE(e_, nullptr);
    g_remoteVideoAsked.clear();
    g_remoteVideoAnswers.clear();
    // The timers come before the source is built, because the participant's callback hands them
    // out through g_remoteVideoTimers.
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 8, 1, JexMemoryGetAllocator()), nullptr);
    g_remoteVideoTimers = &timers_;
    // Static, so its address stays valid for as long as a handle refers to it. The deleters do
    // nothing because it was not allocated.
    static JexSharedVoidPtr world;  // the fake participant and source: never dereferenced
    ZelkaRemoteSourceLink source;
    ZelkaRemoteParticipantLink participant;
    JexSharedVoidPtrConstruct(&source.source, &world, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    source.operations = &kRemoteVideoSource;
    JexSharedVoidPtrConstruct(&participant.participant, &world, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    participant.operations = &kRemoteVideoParticipant;
    if (Camera()) {
      ASSERT_NE(
          ZelkaRemoteCameraConstruct(&source_, &source, &participant, JexMemoryGetAllocator()),
          nullptr);
      ASSERT_NE(ZelkaDeviceConstructFromRemoteCamera(&device_, &source_, JexMemoryGetAllocator()),
                nullptr);
    } else {
      ASSERT_NE(ZelkaRemoteWindowShareConstruct(&source_, &source, &participant,
                                                JexMemoryGetAllocator()),
                nullptr);
      ASSERT_NE(
          ZelkaDeviceConstructFromRemoteWindowShare(&device_, &source_, JexMemoryGetAllocator()),
          nullptr);
    }
    JexSharedVoidPtrDestruct(&source.source);
    JexSharedVoidPtrDestruct(&participant.participant);
  }
  void TearDown() override {
    // The source is disabled while it is still whole, then the wrapping device and the source are
    // released. The timers go last, after the base class's teardown, as the participant hands them
    // out until then.
    if (Camera())
      ZelkaRemoteCameraDisable(static_cast<ZelkaRemoteCamera*>(source_.object));
    else
      ZelkaRemoteWindowShareDisable(static_cast<ZelkaRemoteWindowShare*>(source_.object));
    JexSharedVoidPtrDestruct(&device_);
    JexSharedVoidPtrDestruct(&source_);
    ZelkaEndpointFixture::TearDown();
    JexTimerManagerDestructExternal(&timers_);
    g_remoteVideoTimers = nullptr;
  }
  bool Camera() const { return GetParam() == 0; }
  int32_t Kind() const {
    return Camera() ? ZELKA_ENDPOINTREMOTE_Camera : ZELKA_ENDPOINTREMOTE_WindowShare;
  }
  bool Request(uint32_t width, uint32_t height, int64_t interval,
               ZelkaEndpointOnVideoRequestComplete onComplete = &RemoteVideoArrived) {
    return Camera() ? ZelkaEndpointRequestVideoForRemoteCameraNative(&endpoint_, &source_, width,
                                                                     height, interval, onComplete)
                    : ZelkaEndpointRequestVideoForRemoteWindowShareNative(
                          &endpoint_, &source_, width, height, interval, onComplete);
  }
  // Tests report Added before they ask for video; without it the request is refused as having no
  // such remote. The user, room and participant are not needed for that.
  void Report(int32_t state) {
    ZelkaEndpointOnRemoteDeviceEvent_(e_, &device_, nullptr, nullptr, nullptr, nullptr, state);
  }
  // The frame is 32x16 while the tests ask for 320x180 or 640x360, so an answer depends on the
  // first frame arriving and not on its size.
  void Deliver() {
    JexVideoFrame frame;
    JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 32, 16, nullptr, 0,
                                          nullptr, JexMemoryGetAllocator(),
                                          JexMemoryGetAllocator());
    if (Camera())
      ZelkaRemoteCameraAddFrame(static_cast<ZelkaRemoteCamera*>(source_.object), &frame);
    else
      ZelkaRemoteWindowShareAddFrame(static_cast<ZelkaRemoteWindowShare*>(source_.object), &frame);
    JexVideoFrameDestruct(&frame);
  }
  JexSizeT Pending() { return ZelkaEndpointGetPendingVideoRequestCount_(e_, Kind()); }

  ZelkaEndpoint* e_ = nullptr;
  JexTimerManager timers_;
  JexSharedVoidPtr source_ = {}, device_ = {};
  JexTestLent lentSource_{&source_};  // handed to exports as a callback would
};

TEST_P(ZelkaEndpointRemoteVideoTest, ARequestIsAnsweredOnceByTheFirstFrameAndAStopDropsIt) {
  // Not reported yet: refused, nothing asked.
  {
    // The inner block ends the capture early, so that the later capture counts its own warnings
    // alone.
    JexTestLogCapture log("warning@ZelkaEndpoint");
    EXPECT_FALSE(Request(320, 180, 66666666));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "There is no such remote"), 1) << log.Dump();
  }
  EXPECT_TRUE(g_remoteVideoAsked.empty());
  Report(ZELKA_DEVICESTATE_Added);
  // A stop (any zero) before the first frame drops the pending request,
  // though the stop itself succeeds.
  ASSERT_TRUE(Request(640, 360, 33333333));
  EXPECT_EQ(Pending(), 1u);
  // One zero is enough: width 0 with height 360 counts as a stop. It returns true, takes the
  // pending count from 1 to 0, and the frame that follows answers nothing.
  EXPECT_TRUE(Request(0, 360, 33333333));
  EXPECT_EQ(Pending(), 0u);
  Deliver();
  EXPECT_TRUE(g_remoteVideoAnswers.empty());
  // Other view models choose their video themselves.
  g_remoteVideoAsked.clear();
  // The source is listed and was accepted a moment ago, so this refusal comes from the renderer
  // type alone. It happens before the participant is asked and before a request is queued.
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_Composite);
  {
    JexTestLogCapture log("warning@ZelkaEndpoint");
    EXPECT_FALSE(Request(320, 180, 66666666));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "is not allowed"), 1) << log.Dump();
  }
  EXPECT_TRUE(g_remoteVideoAsked.empty());
  EXPECT_EQ(Pending(), 0u);
  // Custom views: shown at the size asked for; the first frame answers
  // once.
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_Custom);
  // The earlier stop left the source not shown, so this request adds it to the static count again
  // and then asks for exactly 320x180. The exact comparison depends on the list having been
  // cleared above.
  ASSERT_TRUE(Request(320, 180, 66666666));
  EXPECT_EQ(g_remoteVideoAsked, (std::vector<std::string>{"static 1", "request 320x180"}));
  EXPECT_EQ(Pending(), 1u);
  Deliver();
  // The second frame finds no pending request, so the number of answers stays at one.
  Deliver();
  ASSERT_EQ(g_remoteVideoAnswers.size(), 1u);
  EXPECT_EQ(g_remoteVideoAnswers[0].endpoint, endpoint_.object);
  EXPECT_EQ(g_remoteVideoAnswers[0].device, source_.object);
  EXPECT_EQ(Pending(), 0u);
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_None);
}

TEST_P(ZelkaEndpointRemoteVideoTest, ARemovedSourceAnswersNothingAndIsRefused) {
  Report(ZELKA_DEVICESTATE_Added);
  ASSERT_TRUE(Request(320, 180, 66666666));
  EXPECT_EQ(Pending(), 1u);
  // Removal drops the waiting request along with the listing, so a late frame from the source,
  // which itself is still alive, has nobody to answer.
  Report(ZELKA_DEVICESTATE_Removed);
  EXPECT_EQ(Pending(), 0u);
  Deliver();
  EXPECT_TRUE(g_remoteVideoAnswers.empty());
  // Even a stop is refused once the source is no longer listed, whereas the same kind of request
  // succeeds for a listed one.
  EXPECT_FALSE(Request(0, 0, 0));
  EXPECT_FALSE(ZelkaEndpointRequestVideoForRemoteCameraNative(nullptr, &source_, 1, 1, 1, nullptr));
  EXPECT_FALSE(Camera() ? ZelkaEndpointRequestVideoForRemoteCameraNative(&endpoint_, nullptr, 1, 1,
                                                                         1, nullptr)
                        : ZelkaEndpointRequestVideoForRemoteWindowShareNative(&endpoint_, nullptr,
                                                                              1, 1, 1, nullptr));
}

TEST_P(ZelkaEndpointRemoteVideoTest, AFirstFrameAfterTheEndpointWentTellsNoOne) {
  Report(ZELKA_DEVICESTATE_Added);
  ASSERT_TRUE(Request(640, 360, 33333333));
  // The request is still pending when the endpoint goes, but the source lives on and can still
  // receive a frame. The empty handle left behind is for the base class to tear down.
  JexSharedVoidPtrDestruct(&endpoint_);
  JexSharedVoidPtrConstructDefault(&endpoint_);
  // The pointer would dangle now, so Pending and Report, which use it, must not be called from
  // here on.
  e_ = nullptr;
  Deliver();
  EXPECT_TRUE(g_remoteVideoAnswers.empty());
}

// The suffix names the kind in place of the bare parameter, so a failure reads as Camera or
// WindowShare.
INSTANTIATE_TEST_SUITE_P(Kinds, ZelkaEndpointRemoteVideoTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "Camera" : "WindowShare");
                         });

}  // namespace

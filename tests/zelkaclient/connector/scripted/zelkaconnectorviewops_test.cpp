// The connector's view display operations, plug-ins, remote window share
// frames and remote video requests through its public exports, over the
// real endpoint: each reaches the endpoint (or the remote source) after its
// guard, and none is refused for want of a target.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jex/ui/jexui.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/connector/zelkaconnectorlisteners.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "jex/zelkaclient/devices/zelkaremotewindowshare.h"
#include "tests/common/connectorfakes.h"
#include "tests/common/logcapture.h"
#include "tests/zelkaclient/testplugin.h"
#include "zelkaapi_connector.h"
#include "tests/common/lentblocks.h"

namespace {

using namespace connectorfakes;

// ---------------------------------------------------------------------------
// Views.

using ViewOpsCall = std::function<bool(JexSharedVoidPtr*, void*)>;
struct ViewOpsCase {
  const char* name;
  ViewOpsCall call;
  bool withoutRenderer;  // the answer in Ready for a view that shows nothing
};

const ViewOpsCase kViewOpsCases[] = {
    {"ShowViewAt",
     [](JexSharedVoidPtr* h, void* v) { return ZelkaConnectorShowViewAtNative(h, v, 1, 2, 320, 180); },
     true},
    {"ShowViewAtPoints",
     [](JexSharedVoidPtr* h, void* v) {
       return ZelkaConnectorShowViewAtPointsNative(h, v, 1, 2, 320, 180);
     },
     true},
    {"ShowViewLabel",
     [](JexSharedVoidPtr* h, void* v) { return ZelkaConnectorShowViewLabelNative(h, v, true); },
     true},
    {"ShowAudioMeters",
     [](JexSharedVoidPtr* h, void* v) { return ZelkaConnectorShowAudioMetersNative(h, v, false); },
     true},
    {"SetViewAnimationSpeed",
     [](JexSharedVoidPtr* h, void* v) { return ZelkaConnectorSetViewAnimationSpeedNative(h, v, 50); },
     true},
    {"SetViewBackgroundColor",
     [](JexSharedVoidPtr* h, void* v) {
       return ZelkaConnectorSetViewBackgroundColorNative(h, v, 10, 20, 30);
     },
     true},
    {"SetRendererOptionsForViewId",
     [](JexSharedVoidPtr* h, void* v) {
       return ZelkaConnectorSetRendererOptionsForViewIdNative(h, v, "{\"EnablePreviewMirroring\":true}");
     },
     false},
    {"GetRendererOptionsForViewId",
     [](JexSharedVoidPtr* h, void* v) {
       return std::string(ZelkaConnectorGetRendererOptionsForViewIdNative(h, v)) != "";
     },
     false},
    {"ShowPreview", [](JexSharedVoidPtr* h, void*) { return ZelkaConnectorShowPreviewNative(h, false); },
     true},
    {"ShowWindowSharePreview",
     [](JexSharedVoidPtr* h, void*) { return ZelkaConnectorShowWindowSharePreviewNative(h, true); },
     true},
    {"AssignViewToCompositeRenderer",  // a view naming no window: nothing to build
     [](JexSharedVoidPtr* h, void* v) {
       return ZelkaConnectorAssignViewToCompositeRendererNative(h, v, 1, 4);
     },
     true},
};

// The endpoint's renderers.
size_t ViewOpsRendererCount(ZelkaEndpoint* e) {
  return (size_t)(e->energy.renderers.end - e->energy.renderers.begin);
}

class ZelkaConnectorViewOpsTest : public ConnectorTest {};

// Every display operation reaches the endpoint: a view showing nothing has
// nothing to change (true), nothing to read or set options of (false), and
// no operation is refused for want of a target. A disabled connector's
// guard refuses each before the endpoint.
TEST_F(ZelkaConnectorViewOpsTest, DisplayOperationsReachTheEndpointAfterTheirGuard) {
  uint64_t noWindow = 0;
  {
    JexTestLogCapture log("warning@ZelkaConnector");
    for (const ViewOpsCase& op : kViewOpsCases)
      EXPECT_EQ(op.call(&handle_, &noWindow), op.withoutRenderer) << op.name;
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refused: "), 0) << log.Dump();
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state"), 0) << log.Dump();
  }
  // The swap is Connected-only; in the composite model (none here) it has
  // no custom views to swap.
  {
    JexTestLogCapture log("warning@ZelkaConnector");
    EXPECT_FALSE(ZelkaConnectorSwapStreamsBetweenViewsNative(&handle_, &noWindow, &noWindow));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Ready"), 1);
  }
  ConnectFully();
  EXPECT_FALSE(ZelkaConnectorSwapStreamsBetweenViewsNative(&handle_, &noWindow, &noWindow));
  ASSERT_TRUE(ZelkaConnectorDisableNative(&handle_));
  JexTestLogCapture log("warning@ZelkaConnector");
  for (const ViewOpsCase& op : kViewOpsCases) EXPECT_FALSE(op.call(&handle_, &noWindow)) << op.name;
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Dead"),
            (int)(sizeof kViewOpsCases / sizeof kViewOpsCases[0]))
      << log.Dump();
}

// A composite view in a window of the virtual window layer (EGL): the
// connector's operations place it, set and read its options and hide it.
TEST_F(ZelkaConnectorViewOpsTest, ACompositeViewIsPlacedConfiguredAndHidden) {
  ASSERT_TRUE(JexUiInitialize());
  uint64_t window = 0x4a0002;
  // The NGR styles are refused before anything; style 7 is the default.
  EXPECT_FALSE(ZelkaConnectorAssignViewToCompositeRendererNative(&handle_, &window, 2, 4));
  if (!ZelkaConnectorAssignViewToCompositeRendererNative(&handle_, &window, 7, 4)) {
    JexUiUninitialize();
    GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine";
  }
  ZelkaEndpoint* e = ZelkaEndpointGet(&c_->endpoint, "test");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e), ZELKA_ENDPOINTRENDERERTYPE_Composite);
  JexSharedVoidPtr renderer;
  JexTestLent lentRenderer_{&renderer};  // handed to exports as a callback would
  ASSERT_TRUE(ZelkaEndpointFindRendererForView(e, reinterpret_cast<const char*>(&window), &renderer));
  auto* r = static_cast<ZelkaLocalRenderer*>(renderer.object);
  {
    JexTestLogCapture log("warning@ZelkaConnector");
    for (const ViewOpsCase& op : kViewOpsCases) EXPECT_TRUE(op.call(&handle_, &window)) << op.name;
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "ZelkaConnector"), 0) << log.Dump();
  }
  EXPECT_TRUE(ZelkaConnectorShowViewAtNative(&handle_, &window, 3, 5, 321, 181));
  EXPECT_EQ(r->width.load(), 321u);
  EXPECT_EQ(r->height.load(), 181u);
  // Tiles the second time: the same renderer; no connector style asks for
  // the camera-control tiles.
  EXPECT_TRUE(ZelkaConnectorAssignViewToCompositeRendererNative(&handle_, &window, 1, 6));
  EXPECT_EQ(ViewOpsRendererCount(ZelkaEndpointGet(&c_->endpoint, "test")), 1u);
  EXPECT_FALSE(ZelkaLocalRendererIsExpandedCameraControlEnabled(r));
  EXPECT_TRUE(ZelkaConnectorSetRendererOptionsForViewIdNative(&handle_, &window,
                                                              "{\"EnablePreviewMirroring\":true}"));
  const std::string options = ZelkaConnectorGetRendererOptionsForViewIdNative(&handle_, &window);
  EXPECT_NE(options.find("\"EnablePreviewMirroring\":true"), std::string::npos) << options;
  JexSharedVoidPtrDestruct(&renderer);
  EXPECT_TRUE(ZelkaConnectorHideViewNative(&handle_, &window));
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e), ZELKA_ENDPOINTRENDERERTYPE_None);
  EXPECT_EQ(std::string(ZelkaConnectorGetRendererOptionsForViewIdNative(&handle_, &window)), "");
  JexUiUninitialize();
}

// ---------------------------------------------------------------------------
// Plug-ins.

TEST_F(ZelkaConnectorViewOpsTest, PluginsGoToTheEndpointsRegistry) {
  TestPluginState* st = TestPluginGetState();
  *st = TestPluginState{};
  int first = 0;
  st->instance = &first;
  JexTestLogCapture log("warning@ZelkaConnector");
  EXPECT_EQ(ZelkaConnectorRegisterPluginNative(&handle_, TestPluginDescriptor()), &first);
  EXPECT_EQ(st->registers, 1);
  // The same instance twice: refused, and the plug-in told.
  EXPECT_EQ(ZelkaConnectorRegisterPluginNative(&handle_, TestPluginDescriptor()), nullptr);
  EXPECT_EQ(ZelkaConnectorRegisterPluginNative(&handle_, nullptr), nullptr);
  EXPECT_TRUE(ZelkaConnectorUnregisterPluginNative(&handle_, &first));
  EXPECT_FALSE(ZelkaConnectorUnregisterPluginNative(&handle_, &first));
  EXPECT_EQ(st->unregisters, 2);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refused: "), 0) << log.Dump();
  // A plug-in still registered is unregistered when the connector goes.
  EXPECT_EQ(ZelkaConnectorRegisterPluginNative(&handle_, TestPluginDescriptor()), &first);
  ASSERT_TRUE(ZelkaConnectorDisableNative(&handle_));
  const int registers = st->registers;
  EXPECT_EQ(ZelkaConnectorRegisterPluginNative(&handle_, TestPluginDescriptor()), nullptr);
  EXPECT_FALSE(ZelkaConnectorUnregisterPluginNative(&handle_, &first));
  EXPECT_EQ(st->registers, registers);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Dead"), 2);
  JexSharedVoidPtrDestruct(&handle_);
  JexSharedVoidPtrConstructDefault(&handle_);
  EXPECT_EQ(st->unregisters, 3);
  TestPluginReleaseTables();
}

// ---------------------------------------------------------------------------
// Remote sources: a real camera and window share over a fake participant.

std::vector<std::string> g_viewOpsAsked;  // what the fake participant was asked
JexTimerManager* g_viewOpsTimers = nullptr;

const ZelkaRemoteSourceOps kViewOpsSource = {
    .getName = [](void*) { return "Shared"; },
    .getId = [](void*) { return "src-1"; },
    .hideStatic = [](void*) { g_viewOpsAsked.push_back("hide static"); },
    .showStatic = [](void*) { g_viewOpsAsked.push_back("show static"); },
};

const ZelkaRemoteParticipantOps kViewOpsParticipant = {
    .getName = [](void*) { return "Dora"; },
    .getId = [](void*) { return "dora-id"; },
    .getApplicationType = [](void*) { return 0; },
    .changeStaticSourceCount =
        [](void*, int32_t delta) { g_viewOpsAsked.push_back("static " + std::to_string(delta)); },
    .requestStaticSource =
        [](void*, uint32_t w, uint32_t h, int64_t, void*) {
          g_viewOpsAsked.push_back("request " + std::to_string(w) + "x" + std::to_string(h));
          return true;
        },
    .removeStaticSource =
        [](void*, const char* id) { g_viewOpsAsked.push_back(std::string("remove ") + id); },
    .getTimerManager = [](void*) { return g_viewOpsTimers; },
};

struct ViewOpsAnswer {
  const void* connector;
  const void* source;
};
std::vector<ViewOpsAnswer> g_viewOpsAnswers;
void ViewOpsOnAnswered(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* source) {
  g_viewOpsAnswers.push_back({connector->object, source->object});
}
std::atomic<int> g_viewOpsShareFrames{0};
std::atomic<int> g_viewOpsOtherShareFrames{0};
void ViewOpsOnShareFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                  const JexSharedVoidPtr*) {
  ++g_viewOpsShareFrames;
}
void ViewOpsOnOtherShareFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                       const JexSharedVoidPtr*) {
  ++g_viewOpsOtherShareFrames;
}
void ViewOpsOnDevice(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*) {}
void ViewOpsOnDeviceState(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                   int32_t) {}

class ZelkaConnectorRemoteVideoTest : public ConnectorTest {
 public:
  void SetUp() override {
    ConnectorTest::SetUp();
    g_viewOpsAsked.clear();
    g_viewOpsAnswers.clear();
    g_viewOpsShareFrames = 0;
    g_viewOpsOtherShareFrames = 0;
    g_viewOpsTimers = &timers_;
    static JexSharedVoidPtr world;  // the fake participant and source: never dereferenced
    ZelkaRemoteSourceLink source;
    ZelkaRemoteParticipantLink participant;
    JexSharedVoidPtrConstruct(&source.source, &world, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    source.operations = &kViewOpsSource;
    JexSharedVoidPtrConstruct(&participant.participant, &world, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    participant.operations = &kViewOpsParticipant;
    ASSERT_NE(ZelkaRemoteCameraConstruct(&camera_, &source, &participant, JexMemoryGetAllocator()),
              nullptr);
    ASSERT_NE(ZelkaRemoteWindowShareConstruct(&share_, &source, &participant,
                                              JexMemoryGetAllocator()),
              nullptr);
    JexSharedVoidPtrDestruct(&source.source);
    JexSharedVoidPtrDestruct(&participant.participant);
    ASSERT_NE(ZelkaDeviceConstructFromRemoteCamera(&device_, &camera_, JexMemoryGetAllocator()),
              nullptr);
    ASSERT_NE(ZelkaDeviceConstructFromRemoteWindowShare(&shareDevice_, &share_,
                                                        JexMemoryGetAllocator()),
              nullptr);
    // The fake table with the real rows of remote cameras and requests.
    const ZelkaConnectorPeerOps* real = ZelkaConnectorGetPeerOps_();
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
    c_->ops = &mixed_;
    e_ = ZelkaEndpointGet(&c_->endpoint, "test");
    ASSERT_NE(e_, nullptr);
  }
  void TearDown() override {
    ZelkaConnectorUnregisterRemoteCameraEventListener(c_);
    if (camera_.object != nullptr)
      ZelkaRemoteCameraDisable(static_cast<ZelkaRemoteCamera*>(camera_.object));
    ZelkaRemoteWindowShareDisable(static_cast<ZelkaRemoteWindowShare*>(share_.object));
    JexSharedVoidPtrDestruct(&device_);
    JexSharedVoidPtrDestruct(&shareDevice_);
    JexSharedVoidPtrDestruct(&camera_);
    JexSharedVoidPtrDestruct(&share_);
    ConnectorTest::TearDown();
    g_viewOpsTimers = nullptr;
  }
  // Connected, listening to remote cameras, the camera and the window
  // share reported.
  void Connect() {
    ConnectFully();
    ASSERT_TRUE(ZelkaConnectorRegisterRemoteCameraEventListenerNative(
        &handle_, &ViewOpsOnDevice, &ViewOpsOnDevice, &ViewOpsOnDeviceState));
    Report(&device_, ZELKA_DEVICESTATE_Added);
    Report(&shareDevice_, ZELKA_DEVICESTATE_Added);
  }
  void Report(JexSharedVoidPtr* device, int32_t state) {
    ZelkaEndpointOnRemoteDeviceEvent_(e_, device, nullptr, nullptr, nullptr, nullptr, state);
  }
  JexVideoFrame* Frame() {
    static JexVideoFrame frame;
    JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 32, 16, nullptr, 0,
                                          nullptr, JexMemoryGetAllocator(),
                                          JexMemoryGetAllocator());
    return &frame;
  }
  void DeliverCamera() {
    JexVideoFrame* frame = Frame();
    ZelkaRemoteCameraAddFrame(static_cast<ZelkaRemoteCamera*>(camera_.object), frame);
    JexVideoFrameDestruct(frame);
  }
  void DeliverShare() {
    JexVideoFrame* frame = Frame();
    ZelkaRemoteWindowShareAddFrame(static_cast<ZelkaRemoteWindowShare*>(share_.object), frame);
    JexVideoFrameDestruct(frame);
  }

  ZelkaConnectorPeerOps mixed_;
  ZelkaEndpoint* e_ = nullptr;
  JexSharedVoidPtr camera_ = {}, share_ = {}, device_ = {}, shareDevice_ = {};
  // The blocks the test hands to exports as a callback would.
  JexTestLent lentMembers_{&camera_, &share_, &device_, &shareDevice_};
  JexTestLent lentCamera_{&camera_};  // handed to exports as a callback would
};

using ViewOpsRequest = bool (*)(JexSharedVoidPtr*, const JexSharedVoidPtr*, uint32_t, uint32_t, int64_t,
                         ZelkaConnectorOnRemoteVideoRequest);
struct ViewOpsKind {
  const char* name;
  ViewOpsRequest request;
  JexSharedVoidPtr ZelkaConnectorRemoteVideoTest::*source;
  void (ZelkaConnectorRemoteVideoTest::*deliver)();
};

const ViewOpsKind kViewOpsKinds[] = {
    {"camera", &ZelkaConnectorRequestVideoForRemoteCameraNative,
     &ZelkaConnectorRemoteVideoTest::camera_, &ZelkaConnectorRemoteVideoTest::DeliverCamera},
    {"window share", &ZelkaConnectorRequestVideoForRemoteWindowShareNative,
     &ZelkaConnectorRemoteVideoTest::share_, &ZelkaConnectorRemoteVideoTest::DeliverShare},
};

class ZelkaConnectorRemoteVideoKindTest : public ZelkaConnectorRemoteVideoTest,
                                          public ::testing::WithParamInterface<int> {};

TEST_P(ZelkaConnectorRemoteVideoKindTest, ARequestIsAnsweredOnceByItsFirstFrame) {
  const ViewOpsKind& k = kViewOpsKinds[GetParam()];
  JexSharedVoidPtr* source = &(this->*k.source);
  auto deliver = [&] { (this->*k.deliver)(); };
  // Connected only.
  {
    JexTestLogCapture log("warning@ZelkaConnector");
    EXPECT_FALSE(k.request(&handle_, source, 320, 180, 66666666, &ViewOpsOnAnswered));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Ready"),
              1);
  }
  Connect();
  EXPECT_FALSE(k.request(&handle_, nullptr, 320, 180, 66666666, &ViewOpsOnAnswered));
  // A stop (any zero) before the first frame leaves nothing to answer.
  ASSERT_TRUE(k.request(&handle_, source, 640, 360, 33333333, &ViewOpsOnAnswered));
  EXPECT_TRUE(k.request(&handle_, source, 0, 360, 33333333, &ViewOpsOnAnswered));
  EXPECT_EQ(g_viewOpsAsked, (std::vector<std::string>{"static 1", "request 640x360", "static -1",
                                               "hide static", "remove src-1"}));
  deliver();
  EXPECT_TRUE(g_viewOpsAnswers.empty());
  // Views of another model than custom ones choose their video
  // themselves: refused, nothing asked, nothing kept.
  g_viewOpsAsked.clear();
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_Composite);
  {
    JexTestLogCapture log("warning@ZelkaEndpoint");
    EXPECT_FALSE(k.request(&handle_, source, 320, 180, 66666666, &ViewOpsOnAnswered));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "is not allowed"), 1) << log.Dump();
  }
  EXPECT_TRUE(g_viewOpsAsked.empty());
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_Custom);
  deliver();
  EXPECT_TRUE(g_viewOpsAnswers.empty());
  // A request: shown at the size asked for; the first frame answers once.
  ASSERT_TRUE(k.request(&handle_, source, 320, 180, 66666666, &ViewOpsOnAnswered));
  EXPECT_EQ(g_viewOpsAsked, (std::vector<std::string>{"static 1", "request 320x180"}));
  deliver();
  deliver();
  ASSERT_EQ(g_viewOpsAnswers.size(), 1u);
  EXPECT_EQ(g_viewOpsAnswers[0].connector, handle_.object);
  EXPECT_EQ(g_viewOpsAnswers[0].source, source->object);
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_None);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZelkaConnectorRemoteVideoKindTest, ::testing::Values(0, 1));

// A camera the endpoint never reported is not taken as one.
TEST_F(ZelkaConnectorRemoteVideoTest, AnUnreportedCameraIsRefused) {
  ConnectFully();
  JexTestLogCapture log("warning@ZelkaConnector");
  EXPECT_FALSE(ZelkaConnectorRequestVideoForRemoteCameraNative(&handle_, &camera_, 320, 180,
                                                               66666666, &ViewOpsOnAnswered));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "There is no such remote camera"), 1) << log.Dump();
  EXPECT_TRUE(g_viewOpsAsked.empty());
}

// A camera whose removal the connector no longer hears (its remote camera
// listener unregistered first) is forgotten once it is gone: a handle
// naming another object at its address is refused, never taken for it.
TEST_F(ZelkaConnectorRemoteVideoTest, ACameraGoneUnheardIsNotTakenForAnother) {
  Connect();
  ASSERT_TRUE(ZelkaConnectorUnregisterRemoteCameraEventListenerNative(&handle_));
  Report(&device_, ZELKA_DEVICESTATE_Removed);
  void* address = camera_.object;
  JexWeakVoidPtr weak;
  JexWeakVoidPtrConstructFromShared(&weak, &camera_);
  ZelkaRemoteCameraDisable(static_cast<ZelkaRemoteCamera*>(camera_.object));
  JexSharedVoidPtrDestruct(&device_);
  JexSharedVoidPtrDestruct(&camera_);
  JexSharedVoidPtrConstructDefault(&device_);
  JexSharedVoidPtrConstructDefault(&camera_);
  JexSharedVoidPtr probe;
  JexTestLent lentProbe_{&probe};  // handed to exports as a callback would
  ASSERT_EQ(JexSharedVoidPtrConstructFromWeakPtr(&probe, &weak), nullptr) << "the camera lives on";
  JexWeakVoidPtrDestruct(&weak);
  JexSharedVoidPtr other;  // never dereferenced when refused
  JexTestLent lentOther_{&other};  // handed to exports as a callback would
  JexSharedVoidPtrConstruct(&other, address, JexMemoryGetAllocator(), [](void*, JexAllocator*) {});
  JexTestLogCapture log("warning@ZelkaConnector");
  EXPECT_FALSE(ZelkaConnectorRequestVideoForRemoteCameraNative(&handle_, &other, 320, 180, 66666666,
                                                               &ViewOpsOnAnswered));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "There is no such remote camera"), 1) << log.Dump();
  EXPECT_FALSE(ZelkaConnectorRegisterRemoteCameraFrameListenerNative(
      &handle_, &ViewOpsOnShareFrame, &other, 320, 180, 66666666));
  EXPECT_TRUE(g_viewOpsAsked.empty());
  JexSharedVoidPtrDestruct(&other);
}

// Remote window share frames reach the callback registered for the share
// (a second registration replaces it) until unregistered; Connected only.
TEST_F(ZelkaConnectorRemoteVideoTest, RemoteWindowShareFramesReachTheirListener) {
  JexTestLogCapture log("warning@ZelkaConnector");
  EXPECT_FALSE(ZelkaConnectorRegisterRemoteWindowShareFrameListenerNative(
      &handle_, &ViewOpsOnShareFrame, &share_, 320, 180, 66666666));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Ready"), 1);
  ConnectFully();
  // Not reported by the endpoint: not taken as a window share.
  EXPECT_FALSE(ZelkaConnectorRegisterRemoteWindowShareFrameListenerNative(
      &handle_, &ViewOpsOnShareFrame, &share_, 320, 180, 66666666));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "There is no such remote window share"), 1);
  Report(&shareDevice_, ZELKA_DEVICESTATE_Added);
  EXPECT_FALSE(ZelkaConnectorRegisterRemoteWindowShareFrameListenerNative(&handle_, nullptr, &share_,
                                                                          320, 180, 66666666));
  EXPECT_FALSE(ZelkaConnectorRegisterRemoteWindowShareFrameListenerNative(
      &handle_, &ViewOpsOnShareFrame, &share_, 320, 180, -1));
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteWindowShareFrameListenerNative(
      &handle_, &ViewOpsOnShareFrame, &share_, 320, 180, 66666666));
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_RawFrames);
  DeliverShare();
  EXPECT_EQ(g_viewOpsShareFrames.load(), 1);
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteWindowShareFrameListenerNative(
      &handle_, &ViewOpsOnOtherShareFrame, &share_, 320, 180, 66666666));
  DeliverShare();
  EXPECT_EQ(g_viewOpsShareFrames.load(), 1);
  EXPECT_EQ(g_viewOpsOtherShareFrames.load(), 1);
  ASSERT_TRUE(ZelkaConnectorUnregisterRemoteWindowShareFrameListenerNative(&handle_, &share_));
  DeliverShare();
  EXPECT_EQ(g_viewOpsOtherShareFrames.load(), 1);
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_None);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refused: "), 0) << log.Dump();
  // Removed by the endpoint: refused again.
  Report(&shareDevice_, ZELKA_DEVICESTATE_Removed);
  EXPECT_FALSE(ZelkaConnectorRegisterRemoteWindowShareFrameListenerNative(
      &handle_, &ViewOpsOnShareFrame, &share_, 320, 180, 66666666));
}

// Requests and stops on the application's thread race first frames on a
// media thread, and window share frame registrations race that share's
// frames: every answer belongs to a request, and nothing is called after
// its unregistration returned.
TEST_F(ZelkaConnectorRemoteVideoTest, RequestsAndRegistrationsRaceFramesSafely) {
  Connect();
  std::atomic<bool> done{false};
  std::atomic<int> answers{0};
  static std::atomic<int>* s_answers;
  s_answers = &answers;
  auto onAnswered = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*) { ++*s_answers; };
  std::thread media([&] {
    while (!done.load()) {
      DeliverCamera();
      DeliverShare();
    }
  });
  int requests = 0;
  for (int i = 0; i < 200; ++i) {
    if (ZelkaConnectorRequestVideoForRemoteCameraNative(&handle_, &camera_, 320, 180, 66666666,
                                                        onAnswered))
      ++requests;
    ZelkaConnectorRequestVideoForRemoteCameraNative(&handle_, &camera_, 0, 0, 0, onAnswered);
    ASSERT_TRUE(ZelkaConnectorRegisterRemoteWindowShareFrameListenerNative(
        &handle_, &ViewOpsOnShareFrame, &share_, 320, 180, 66666666));
    ASSERT_TRUE(ZelkaConnectorUnregisterRemoteWindowShareFrameListenerNative(&handle_, &share_));
  }
  // The media thread goes on delivering: none reaches the listener now.
  const int frames = g_viewOpsShareFrames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  done = true;
  media.join();
  EXPECT_EQ(g_viewOpsShareFrames.load(), frames);
  EXPECT_GT(requests, 0);
  EXPECT_LE(answers.load(), requests);
}

}  // namespace

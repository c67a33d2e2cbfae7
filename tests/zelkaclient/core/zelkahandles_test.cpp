// Handles of the wrong kind at the API boundary: every object family's
// entry points refuse another object's handle, a null handle and an empty
// (released) one with their failure value and a logged reason, and never
// read through it (AddressSanitizer watches the small records of other
// kinds). A plug-in callback that drops the last reference to the plug-in's
// owner from inside a relay leaves the renderer's listener table whole.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "ZelkaClient.h"
#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/endpoint/zelkaapplication.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkagateway.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/devices/zelkalocalwindowshare.h"
#include "jex/zelkaclient/core/zelkanetworkinterface.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/renderers/zelkapluginregistry.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/devices/zelkavideoframe.h"
#include "jex/zelkaclient/room/zelkavirtualdevicemanager.h"
#include "jex/zelkaclient/devices/zelkavirtualloopback.h"
#include "jex/zelkaclient/renderers/zelkavirtualrenderer.h"
#include "jex/zelkaclient/renderers/zelkavirtualrendererplugin.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/common/lentblocks.h"

namespace zelkahandles_test {

namespace {

bool NoText(const char* text) { return text == nullptr || text[0] == '\0'; }

// One entry point of an object family: true when the call gave the
// family's failure value.
struct Entry {
  const char* family;  // the kind whose handles the entry takes
  const char* api;
  std::function<bool(JexSharedVoidPtr*)> refuses;
};

// One handle the application could hold, with the family it belongs to.
struct Held {
  const char* family;
  JexSharedVoidPtr handle;
  bool hasHead;  // the record opens with the API objects' common head
};

int gMarker;

// A user-data Set has no failure value: the table checks afterwards that
// no other object's word changed.
template <void (*Set)(JexSharedVoidPtr*, void*)>
bool WritesUserData(JexSharedVoidPtr* handle) {
  Set(handle, &gMarker);
  return true;
}

// A text Get's failure value is null or "".
template <const char* (*Get)(const JexSharedVoidPtr*)>
bool GivesNoText(JexSharedVoidPtr* handle) {
  return NoText(Get(handle));
}
template <const char* (*Get)(JexSharedVoidPtr*)>
bool GivesNoText(JexSharedVoidPtr* handle) {
  return NoText(Get(handle));
}

#define ZELKA_ROW(family, entry, check) \
  { family, #entry, &check<entry> }

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
      ZELKA_ROW("endpoint", ZelkaEndpointGetIdNative, GivesNoText),
      ZELKA_ROW("endpoint", ZelkaEndpointSetUserDataNative, WritesUserData),
      ZELKA_ROW("user", ZelkaUserGetIdNative, GivesNoText),
      ZELKA_ROW("user", ZelkaUserSetUserDataNative, WritesUserData),
      ZELKA_ROW("call", ZelkaCallGetIdNative, GivesNoText),
      ZELKA_ROW("participant", ZelkaParticipantGetId, GivesNoText),
      ZELKA_ROW("connector", ZelkaConnectorGetConferenceNumberNative, GivesNoText),
      ZELKA_ROW("local monitor", ZelkaLocalMonitorGetIdNative, GivesNoText),
      ZELKA_ROW("local window share", ZelkaLocalWindowShareGetIdNative, GivesNoText),
      ZELKA_ROW("local camera", ZelkaLocalCameraGetIdNative, GivesNoText),
      ZELKA_ROW("local camera", ZelkaLocalCameraSetUserDataNative, WritesUserData),
      {"local microphone", "ZelkaLocalMicrophoneGetUserDataNative",
       [](JexSharedVoidPtr* h) { return ZelkaLocalMicrophoneGetUserDataNative(h) == nullptr; }},
      {"local renderer", "ZelkaLocalRendererPauseNative",
       [](JexSharedVoidPtr* h) {
         ZelkaLocalRendererPauseNative(h);
         return true;
       }},
      {"remote renderer", "ZelkaRemoteRendererPauseNative",
       [](JexSharedVoidPtr* h) { return !ZelkaRemoteRendererPauseNative(h); }},
      {"remote camera", "ZelkaRemoteCameraActivatePresetNative",
       [](JexSharedVoidPtr* h) { return !ZelkaRemoteCameraActivatePresetNative(h, 0); }},
      ZELKA_ROW("virtual video source", ZelkaVirtualVideoSourceGetIdNative, GivesNoText),
      ZELKA_ROW("virtual video source", ZelkaVirtualVideoSourceSetUserDataNative, WritesUserData),
      ZELKA_ROW("virtual audio source", ZelkaVirtualAudioSourceGetIdNative, GivesNoText),
      ZELKA_ROW("virtual renderer", ZelkaVirtualRendererGetNameNative, GivesNoText),
      ZELKA_ROW("virtual renderer", ZelkaVirtualRendererSetUserDataNative, WritesUserData),
      ZELKA_ROW("virtual renderer participant", ZelkaVirtualRendererParticipantSetUserDataNative,
                WritesUserData),
      {"virtual renderer stream", "ZelkaVirtualRendererStreamStopNative",
       [](JexSharedVoidPtr* h) { return !ZelkaVirtualRendererStreamStopNative(h); }},
      {"virtual loopback", "ZelkaVirtualLoopbackGet",
       [](JexSharedVoidPtr* h) { return ZelkaVirtualLoopbackGet(h, "test") == nullptr; }},
      {"plug-in registry", "ZelkaPluginGet",
       [](JexSharedVoidPtr* h) { return ZelkaPluginGet(h, "test") == nullptr; }},
      ZELKA_ROW("virtual device manager", ZelkaVirtualDeviceManagerSetUserDataNative,
                WritesUserData),
      ZELKA_ROW("network interface", ZelkaNetworkInterfaceGetNameNative, GivesNoText),
      ZELKA_ROW("network interface", ZelkaNetworkInterfaceSetUserDataNative, WritesUserData),
      {"network service", "ZelkaNetworkServiceGetUserDataNative",
       [](JexSharedVoidPtr* h) { return ZelkaNetworkServiceGetUserDataNative(h) == nullptr; }},
      ZELKA_ROW("application", ZelkaApplicationSetUserDataNative, WritesUserData),
      ZELKA_ROW("gateway", ZelkaGatewaySetUserDataNative, WritesUserData),
      ZELKA_ROW("calendar", ZelkaCalendarGetIdNative, GivesNoText),
      ZELKA_ROW("calendar manager", ZelkaCalendarManagerSetUserDataNative, WritesUserData),
      ZELKA_ROW("meeting", ZelkaMeetingSetUserDataNative, WritesUserData),
      ZELKA_ROW("device", ZelkaDeviceGetIdNative, GivesNoText),
      {"video frame", "ZelkaVideoFrameGetWidthNative",
       [](JexSharedVoidPtr* h) { return ZelkaVideoFrameGetWidthNative(h) == 0; }},
      ZELKA_ROW("audio frame", ZelkaAudioFrameGetFormatNative, GivesNoText),
  };
  return entries;
}
#undef ZELKA_ROW

class ZelkaHandlesTest : public ZelkaEndpointFixture {
 public:
  ZelkaHandlesTest() : ZelkaEndpointFixture("zelkahandles") {}

 protected:
  void TearDown() override {
    lentHeld_.Clear();
    for (Held& h : held_) JexSharedVoidPtrDestruct(&h.handle);
    held_.clear();
    JexVideoFrameDestruct(&frame_);
    ZelkaEndpointFixture::TearDown();
  }

  JexSharedVoidPtr* Add(const char* family, bool hasHead = true) {
    held_.push_back(Held{family, {}, hasHead});
    JexSharedVoidPtrConstructDefault(&held_.back().handle);
    return &held_.back().handle;
  }

  // One live object of every family that can be built without a server or
  // a device.
  void BuildEveryKind() {
    JexAllocator* heap = JexMemoryGetAllocator();
    held_.reserve(32);
    Held endpoint{"endpoint", {}, true};
    JexSharedVoidPtrConstructCopy(&endpoint.handle, &endpoint_);
    held_.push_back(endpoint);
    ASSERT_NE(ZelkaUserConstruct(Add("user"), &endpoint_, heap), nullptr);
    JexRectangle bounds = {0, 0, 320, 180};
    JexScreen screen;
    ASSERT_NE(JexScreenConstruct(&screen, "screen-0", "Screen 0", "desc", &bounds, &bounds, 96, 96,
                                 1.0f, true, JEX_SCREENORIENTATION_Normal, heap),
              nullptr);
    JexSharedVoidPtr* monitor = Add("local monitor");
    ASSERT_NE(ZelkaLocalMonitorConstruct(monitor, &endpoint_, &screen, heap), nullptr);
    JexScreenDestruct(&screen);
    ASSERT_NE(ZelkaDeviceConstructFromLocalMonitor(Add("device", false), monitor, heap), nullptr);
    ASSERT_NE(ZelkaVirtualVideoSourceConstruct(Add("virtual video source"), &endpoint_, 1, "vs-1",
                                               "Slides", heap),
              nullptr);
    JexSharedVoidPtr* renderer = Add("virtual renderer");
    ASSERT_NE(ZelkaVirtualRendererConstruct(renderer, "vr-1", "Renderer", heap), nullptr);
    auto* vr = static_cast<ZelkaVirtualRenderer*>(renderer->object);
    ZelkaVirtualRendererParticipantInfo who = {false, "a", "Ann", "A", nullptr};
    ASSERT_NE(ZelkaVirtualRendererOnParticipantAdded_(&vr->head.weakSelf, &who), 0u);
    ZelkaVirtualRendererStreamInfo camera = {
        "a", false, ZELKA_VIRTUALRENDERERDEVICE_RemoteCamera, 0, 0, "Camera", "cam", &localStream_};
    ASSERT_NE(ZelkaVirtualRendererOnStreamAdded_(&vr->head.weakSelf, &camera), 0u);
    {
      Hold hold(&vr->lock);
      JexSharedVoidPtrConstructCopy(Add("virtual renderer participant"),
                                    &JexUnorderedMapBeginNode(&vr->participants)->value);
      JexSharedVoidPtrConstructCopy(Add("virtual renderer stream"),
                                    &JexUnorderedMapBeginNode(&vr->streams)->value);
    }
    ASSERT_NE(ZelkaVirtualLoopbackConstruct(Add("virtual loopback"), &endpoint_, heap), nullptr);
    JexSharedVoidPtr* registry = Add("plug-in registry");
    ASSERT_NE(ZelkaPluginConstruct(registry, nullptr, heap), nullptr);
    JexSharedVoidPtrConstructCopy(Add("renderer plug-in"), ZelkaPluginGetVirtualRendererPlugin(
                                                               ZelkaPluginGet(registry, "test")));
    ASSERT_NE(ZelkaVirtualDeviceManagerConstruct(Add("virtual device manager"), heap), nullptr);
    ASSERT_NE(ZelkaNetworkInterfaceConstructAny(Add("network interface"), heap), nullptr);
    ASSERT_NE(ZelkaApplicationConstruct(Add("application"), &endpoint_, heap), nullptr);
    ASSERT_NE(ZelkaGatewayConstruct(Add("gateway"), heap), nullptr);
    ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame_, JexVideoFourcc("I420"), 16, 16,
                                                    nullptr, 0, nullptr, heap, heap),
              nullptr);
    ASSERT_NE(ZelkaVideoFrameConstructFromFrame_(Add("video frame", false), &frame_, heap),
              nullptr);
    for (const Held& h : held_) ASSERT_FALSE(JexSharedPtrIsNull(&h.handle)) << h.family;
    // Handed to the exports as a callback lends its arguments.
    for (const Held& h : held_) lentHeld_.Add(&h.handle);
  }

  struct Hold {
    explicit Hold(JexCriticalSection* l) : lock(l) { JexCriticalSectionEnter(lock); }
    ~Hold() { JexCriticalSectionLeave(lock); }
    JexCriticalSection* lock;
  };

  std::vector<Held> held_;
  JexTestLent lentHeld_;
  JexVideoFrame frame_ = {};
  int localStream_ = 0;
};

}  // namespace

// Every entry point, given the live handle of every other family, refuses
// it with its failure value and says why; nothing is written into the
// other object.
TEST_F(ZelkaHandlesTest, EveryEntryRefusesTheHandlesOfOtherKinds) {
  BuildEveryKind();
  for (const Entry& entry : Entries()) {
    for (Held& h : held_) {
      if (strcmp(h.family, entry.family) == 0) continue;
      JexTestLogCapture log("error");
      EXPECT_TRUE(entry.refuses(&h.handle)) << entry.api << " with a " << h.family;
      EXPECT_GE(log.Count(JEX_LOGLEVEL_ERROR, "the handle is not a"), 1)
          << entry.api << " with a " << h.family << "\n"
          << log.Dump();
    }
  }
  for (const Held& h : held_) {
    if (!h.hasHead) continue;
    EXPECT_NE(static_cast<const ZelkaApiObject*>(h.handle.object)->userData, &gMarker)
        << "the user data of a " << h.family << " was written through another kind's entry";
  }
}

// A null handle and an empty one (what a released reference leaves) are
// refused by every entry point with a logged reason.
TEST_F(ZelkaHandlesTest, EveryEntryRefusesNullAndReleasedHandles) {
  JexSharedVoidPtr released;
  JexTestLent lentReleased_{&released};  // handed to exports as a callback would
  JexSharedVoidPtrConstructCopy(&released, &endpoint_);
  ASSERT_TRUE(JexSharedPtrReleaseUnlessLast(&released));
  JexSharedVoidPtr empty;
  JexTestLent lentEmpty_{&empty};  // handed to exports as a callback would
  JexSharedVoidPtrConstructDefault(&empty);
  struct Case {
    const char* what;
    JexSharedVoidPtr* handle;
    const char* reason;
  } cases[] = {{"a null handle", nullptr, "is null"},
               {"an empty handle", &empty, "handle is empty"},
               {"a released handle", &released, "handle is empty"}};
  for (const Entry& entry : Entries()) {
    for (const Case& c : cases) {
      JexTestLogCapture log("error");
      EXPECT_TRUE(entry.refuses(c.handle)) << entry.api << " with " << c.what;
      EXPECT_GE(log.Count(JEX_LOGLEVEL_ERROR, c.reason), 1)
          << entry.api << " with " << c.what << "\n"
          << log.Dump();
    }
  }
}

// The families' own handles still pass: the check refuses only what is not
// of the kind.
TEST_F(ZelkaHandlesTest, TheOwnKindsHandlesStillWork) {
  BuildEveryKind();
  auto find = [&](const char* family) -> JexSharedVoidPtr* {
    for (Held& h : held_)
      if (strcmp(h.family, family) == 0) return &h.handle;
    return nullptr;
  };
  EXPECT_STREQ(ZelkaLocalMonitorGetIdNative(find("local monitor")), "screen-0");
  EXPECT_STREQ(ZelkaVirtualVideoSourceGetIdNative(find("virtual video source")), "vs-1");
  EXPECT_STREQ(ZelkaVirtualRendererGetNameNative(find("virtual renderer")), "Renderer");
  EXPECT_EQ(ZelkaVideoFrameGetWidthNative(find("video frame")), 16u);
  EXPECT_NE(ZelkaVirtualLoopbackGet(find("virtual loopback"), "test"), nullptr);
  EXPECT_NE(ZelkaPluginGet(find("plug-in registry"), "test"), nullptr);
  EXPECT_NE(ZelkaDeviceOf_(find("device"), "test"), nullptr);
  JexSharedVoidPtr* participant = find("virtual renderer participant");
  ZelkaVirtualRendererParticipantSetUserDataNative(participant, &gMarker);
  EXPECT_EQ(ZelkaVirtualRendererParticipantGetUserDataNative(participant), &gMarker);
  JexSharedVoidPtr* application = find("application");
  ZelkaApplicationSetUserDataNative(application, &gMarker);
  EXPECT_EQ(ZelkaApplicationGetUserDataNative(application), &gMarker);
  ZelkaGatewaySetUserDataNative(find("gateway"), &gMarker);
  EXPECT_EQ(ZelkaGatewayGetUserDataNative(find("gateway")), &gMarker);
}

// The endpoint's selections take a device of their own kind only: another
// object's handle is refused with its reason and the selection stays none.
TEST_F(ZelkaHandlesTest, TheEndpointsSelectionsRefuseAnotherKindsHandle) {
  BuildEveryKind();
  using Select = bool (*)(JexSharedVoidPtr*, const JexSharedVoidPtr*);
  struct Case {
    const char* what;
    Select select;
    const char* reason;
  } cases[] = {
      {"speaker", &ZelkaEndpointSelectLocalSpeakerNative, "the handle is not a local speaker"},
      {"camera", &ZelkaEndpointSelectLocalCameraNative, "the handle is not a local camera"},
      {"microphone", &ZelkaEndpointSelectLocalMicrophoneNative,
       "the handle is not a local microphone"},
      {"monitor", &ZelkaEndpointSelectLocalMonitorNative, "the handle is not a local monitor"},
      // Without window capture on this machine the share is refused first.
      {"window share", &ZelkaEndpointSelectLocalWindowShareNative, "ZelkaEndpointSelectLocal"},
      {"virtual camera", &ZelkaEndpointSelectVirtualCameraNative,
       "the handle is not a virtual video source"},
      {"virtual microphone", &ZelkaEndpointSelectVirtualMicrophoneNative,
       "the handle is not a virtual audio source"}};
  const JexSharedVoidPtr* other = &held_[1].handle;  // the user
  for (const Case& c : cases) {
    JexTestLogCapture log("error");
    EXPECT_FALSE(c.select(&endpoint_, other)) << c.what;
    EXPECT_GE(log.Count(JEX_LOGLEVEL_ERROR, c.reason), 1) << c.what << "\n" << log.Dump();
  }
  auto* e = ZelkaEndpointGet(&endpoint_, "test");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(JexSharedPtrIsNull(&e->devices.selectedSpeaker));
}

// Once a window share has been made in the process, its table is there for
// every endpoint: another object's handle given as a window share is still
// refused with its reason, and nothing is taken as the share.
TEST_F(ZelkaHandlesTest, AWindowShareSelectionRefusesAnotherKindsHandleOnceSharesExist) {
  BuildEveryKind();
  ZelkaLocalWindowShareRegister_();  // as constructing a window share does
  const JexSharedVoidPtr* other = &held_[1].handle;  // the user
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "simple" : "advanced");
    JexTestLogCapture log("error");
    EXPECT_FALSE(round == 0 ? ZelkaEndpointSelectLocalWindowShareNative(&endpoint_, other)
                            : ZelkaEndpointSelectLocalWindowShareAdvancedNative(&endpoint_, other,
                                                                                nullptr));
    EXPECT_GE(log.Count(JEX_LOGLEVEL_ERROR, "the handle is not a local window share"), 1)
        << log.Dump();
  }
  auto* e = ZelkaEndpointGet(&endpoint_, "test");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(JexSharedPtrIsNull(&e->shares.window));
}

// ---------------------------------------------------------------------------
// A relay whose callback releases the last reference to the plug-in's owner.

namespace {

JexSharedVoidPtr* gReleaseInCallback = nullptr;
std::atomic<int> gRelayCalls{0};

void ReleaseOwner(int64_t, void*) {
  ++gRelayCalls;
  if (JexSharedVoidPtr* owner = gReleaseInCallback) {
    gReleaseInCallback = nullptr;
    JexSharedVoidPtrDestruct(owner);
    JexSharedVoidPtrConstructDefault(owner);
  }
}

}  // namespace

// Both listeners are in the table the renderer walks when the first one's
// callback lets the registry (and with it the plug-in) go: the plug-in's
// destruction, which unregisters every listener, waits for the walk to end
// instead of changing the table under it, and nothing is left afterwards.
TEST_F(ZelkaHandlesTest, ACallbackReleasingThePluginsOwnerInsideARelayLeavesTheWalkWhole) {
  JexSharedVoidPtr registry;
  JexTestLent lentRegistry_{&registry};  // handed to exports as a callback would
  ASSERT_NE(ZelkaPluginConstruct(&registry, nullptr, JexMemoryGetAllocator()), nullptr);
  const JexSharedVoidPtr* plugin =
      ZelkaPluginGetVirtualRendererPlugin(ZelkaPluginGet(&registry, "test"));
  JexSharedVoidPtr renderer;
  JexTestLent lentRenderer_{&renderer};  // handed to exports as a callback would
  JexSharedVoidPtrConstructCopy(&renderer, ZelkaVirtualRendererPluginGetVirtualRenderer(plugin));
  auto* vr = static_cast<ZelkaVirtualRenderer*>(renderer.object);
  const ZelkaParticipantInterface* table =
      ZelkaVirtualRendererPluginGetParticipantInterface(plugin);
  ASSERT_NE(table, nullptr);
  for (int i = 0; i < 2; i++)
    ASSERT_NE(table->registerParticipantListener(table->userData, nullptr, &ReleaseOwner, nullptr,
                                                 nullptr, nullptr, nullptr),
              0u);
  gRelayCalls = 0;
  gReleaseInCallback = &registry;
  ZelkaVirtualRendererParticipantInfo who = {false, "a", "Ann", "A", nullptr};
  EXPECT_NE(ZelkaVirtualRendererOnParticipantAdded_(&vr->head.weakSelf, &who), 0u);
  EXPECT_EQ(gReleaseInCallback, nullptr);
  // The second relay runs when the released plug-in is not gone yet, and
  // is dropped once it is.
  EXPECT_GE(gRelayCalls.load(), 1);
  EXPECT_LE(gRelayCalls.load(), 2);
  ZelkaExecutorJoinCleanUps(true);
  // The plug-in is gone: its listeners went with it.
  {
    Hold hold(&vr->lock);
    for (auto& kind : vr->listeners)
      EXPECT_EQ(JexUnorderedMapBeginNode(&kind), JexUnorderedMapEndNode(&kind));
  }
  table->release(table->userData);
  JexSharedVoidPtrDestruct(&renderer);
}

}  // namespace zelkahandles_test

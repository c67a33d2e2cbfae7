// Remote cameras against a fake participant and remote source, shown in a
// virtual renderer.
#include "jex/zelkaclient/devices/zelkaremotecamera.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"

namespace zelkaremotecamera_test {

namespace {

// Drives a remote camera through two tables of fake operations whose callbacks append text to one
// shared event list, so a test can compare the exact sequence of side effects. The fixture passes
// the same World as the object behind both the source and the participant link, builds the camera
// over them and attaches it to virtual renderers. Build has to run before anything that uses C(),
// and Capable before a far-end command is accepted. At the end the camera is disabled and released
// before the fixture's renderers are.
struct World {
  std::vector<std::string> events;
  // Answer to the ZelkaCameraPosition property; while it is empty the fake source reports the
  // property as missing.
  std::string position;
};

// The operation tables pass their object untyped. The cast holds because Build puts &world_ behind
// both links.
World* W(void* o) { return static_cast<World*>(o); }

// Flattens one command into text so that a whole batch compares as a string. It reads just the
// member that matches the type: a nudge on the pan axis with 2 steps becomes "nudge pan 2".
std::string Describe(const JexCameraCommand& c) {
  switch (c.type) {
    case JEX_CAMERACOMMANDTYPE_Nudge:
      return std::string("nudge ") + JexStringGetCStr(&c.nudge.axis) + " " +
             std::to_string(c.nudge.steps);
    // The order is pan, tilt, then timeout, so pan 0, tilt -1 and timeout 1 read "pantilt 0,-1 1".
    case JEX_CAMERACOMMANDTYPE_RelativePanTilt:
      return "pantilt " + std::to_string(c.relativePanTilt.pan) + "," +
             std::to_string(c.relativePanTilt.tilt) + " " +
             std::to_string(c.relativePanTilt.timeout);
    case JEX_CAMERACOMMANDTYPE_RelativeZoom:
      return "zoom " + std::to_string(c.relativeZoom.zoom) + " " +
             std::to_string(c.relativeZoom.timeout);
    case JEX_CAMERACOMMANDTYPE_ActivatePreset:
      return "preset " + std::to_string(c.activatePreset.index);
    // The payload is left out of the text, so the event list shows that a visca command was sent
    // but not what it carried.
    case JEX_CAMERACOMMANDTYPE_ViscaControl:
      return "visca";
    default:
      return "other";
  }
}

// The lambdas capture nothing, which lets them convert to the plain function pointers of the
// table; their state arrives through the object argument. The table has static storage, so a
// camera may keep pointing to it after Build returns.
const ZelkaRemoteSourceOps kSource = {
    .getName = [](void*) { return "Cam"; },
    .getId = [](void*) { return "cam-1"; },
    .getProperty =
        [](void* o, const char* name, JexString* value) {
          // Any other property name, or an unset position, returns false and leaves value
          // untouched.
          if (strcmp(name, "ZelkaCameraPosition") != 0 || W(o)->position.empty()) return false;
          JexStringAssignCStr(value, W(o)->position.c_str());
          return true;
        },
    .hideStatic = [](void* o) { W(o)->events.push_back("hide static"); },
    .showStatic = [](void* o) { W(o)->events.push_back("show static"); },
    .controlCamera =
        [](void* o, const JexVector<JexCameraCommand>* commands) {
          // One call gives one event, however many commands it holds. Two nudges sent together
          // read "send [nudge pan 2] [nudge zoom -1]", while two separate calls would give two
          // "send" entries.
          std::string text = "send";
          for (const JexCameraCommand* c = commands->begin; c != commands->end; ++c)
            text += " [" + Describe(*c) + "]";
          W(o)->events.push_back(text);
          return true;
        },
};

// Stands in for the participant. Count changes, static requests, removals and recomputes go into
// the same list as the source's events, so their order relative to each other is checked too.
const ZelkaRemoteParticipantOps kParticipant = {
    .getName = [](void*) { return "Carol"; },
    .getId = [](void*) { return "carol-id"; },
    .getApplicationType = [](void*) { return 0; },
    .changeStaticSourceCount =
        [](void* o, int32_t delta) { W(o)->events.push_back("static " + std::to_string(delta)); },
    .requestStaticSource =
        [](void* o, uint32_t w, uint32_t h, int64_t, void*) {
          // Only the size is recorded; the two remaining arguments are ignored and cannot make a
          // comparison fail.
          W(o)->events.push_back("request " + std::to_string(w) + "x" + std::to_string(h));
          return true;
        },
    .removeStaticSource =
        [](void* o, const char* id) { W(o)->events.push_back(std::string("remove ") + id); },
    .recomputeDynamicSources = [](void* o) { W(o)->events.push_back("recompute"); },
};

class ZelkaRemoteCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // All hooks are null, so these two renderers report nothing back. A test that needs a hook
    // constructs its own renderer.
    ZelkaLocalRendererVirtualHooks hooks = {};
    ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer_, "v", "Raw", &hooks, nullptr, "",
                                                 JexMemoryGetAllocator()),
              nullptr);
    ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer2_, "v2", "Raw2", &hooks, nullptr, "",
                                                 JexMemoryGetAllocator()),
              nullptr);
  }
  // Builds the camera over the fakes. Passing false gives the constructor a null source link,
  // which is how the audio-only case is made. The function returns void because the ASSERT macros
  // need that.
  void Build(bool withSource = true) {
    ZelkaRemoteSourceLink source;
    ZelkaRemoteParticipantLink participant;
    // The deleter does nothing because world_ is a member of the fixture; releasing the last
    // reference must not free it. The participant pointer below wraps the same object in the same
    // way.
    JexSharedVoidPtrConstruct(&source.source, &world_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    source.operations = &kSource;
    JexSharedVoidPtrConstruct(&participant.participant, &world_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    participant.operations = &kParticipant;
    ASSERT_NE(ZelkaRemoteCameraConstruct(&camera_, withSource ? &source : nullptr, &participant,
                                         JexMemoryGetAllocator()),
              nullptr);
    // These drop the references made above. The World stays usable, since its lifetime does not
    // depend on their count.
    JexSharedVoidPtrDestruct(&source.source);
    JexSharedVoidPtrDestruct(&participant.participant);
  }
  // Runs for tests that disabled the camera themselves as well, so the disable here may be the
  // second one. The camera goes first, while the renderers its streams belong to still exist.
  void TearDown() override {
    if (C() != nullptr) {
      ZelkaRemoteCameraDisable(C());
      JexSharedVoidPtrDestruct(&camera_);
    }
    JexSharedVoidPtrDestruct(&renderer_);
    JexSharedVoidPtrDestruct(&renderer2_);
  }
  // Borrowed pointer, null until Build has succeeded.
  ZelkaRemoteCamera* C() { return static_cast<ZelkaRemoteCamera*>(camera_.object); }
  // Returns the stream without a reference: the one received from the call is dropped here. The
  // pointer is good only as long as the camera or the renderer keeps the stream, so use it before
  // removing the camera from that renderer.
  ZelkaLocalRendererStream* Add(const JexSharedVoidPtr* renderer, int32_t placement) {
    JexSharedVoidPtr stream;
    EXPECT_TRUE(ZelkaRemoteCameraAddToLocalRenderer(C(), renderer, placement, &stream));
    auto* s = static_cast<ZelkaLocalRendererStream*>(stream.object);
    JexSharedVoidPtrDestruct(&stream);
    return s;
  }
  // Makes the camera controllable with nudge, continuous move, visca and a single preset, number 3
  // named "Door".
  void Capable() {
    JexCameraControlCapabilities k;
    JexCameraControlCapabilitiesConstructDefault(&k, JexMemoryGetAllocator());
    k.panTiltHasNudge = k.zoomHasNudge = true;
    k.panTiltHasContinuousMove = k.zoomHasContinuousMove = true;
    k.hasPresetSupport = k.hasViscaSupport = true;
    JexString name;
    JexStringConstructCStr(&name, "Door", JexMemoryGetAllocator());
    JexCameraPreset preset;
    JexCameraPresetConstruct(&preset, 3, &name, JexMemoryGetAllocator());
    JexVectorCameraPresetPushBack(&k.presets, &preset);
    JexCameraPresetDestruct(&preset);
    JexStringDestruct(&name);
    // The result tells whether anything changed: the first update returns true, the identical
    // second one false. For the same reason a second Capable on one camera would fail at this
    // line.
    EXPECT_TRUE(ZelkaRemoteCameraUpdateControlCapabilities_(C(), &k));
    EXPECT_FALSE(ZelkaRemoteCameraUpdateControlCapabilities_(C(), &k));
    JexCameraControlCapabilitiesDestruct(&k);
  }

  World world_;
  JexSharedVoidPtr renderer_, renderer2_;
  // Zeroed so that C() is null before Build, which TearDown relies on when it decides whether
  // there is a camera to disable.
  JexSharedVoidPtr camera_ = {};
};

// The show states as event sequences.
TEST_F(ZelkaRemoteCameraTest, ShowStatesFollowPlacementsAndStreams) {
  world_.position = "ZELKA_CAMERAPOSITION_Back";
  Build();
  // The position name from the source's property is mapped to a number; the Back name reads as 2.
  EXPECT_EQ(ZelkaRemoteCameraGetPosition(C()), 2);
  ZelkaLocalRendererStream* s = Add(&renderer_, 1);
  EXPECT_EQ(ZelkaRemoteCameraGetShowState_(C()), 1);
  EXPECT_EQ(Add(&renderer_, 0), s);  // the same stream, state unchanged
  EXPECT_EQ(ZelkaRemoteCameraGetShowState_(C()), 1);
  // This size is the one that comes back in the event list as "request 1280x720".
  ZelkaLocalRendererSetStreamPosition(s, 0, 0, 1280, 720, 33333333);  // static wish
  // The layout's decisions for the stream: dynamic, then off.
  JexSharedVoidPtr handle;
  // The layout entries refer to the stream through a shared handle, so one is made from the
  // stream's weak reference to itself. It has to live until both sink calls below are done.
  JexSharedVoidPtrConstructFromWeakPtr(&handle, &s->head.weakSelf);
  auto* r = static_cast<ZelkaLocalRenderer*>(renderer_.object);
  const ZelkaLocalRendererStaticEntry autoEntry = {&handle, ZELKA_LOCALRENDERERSTREAM_AUTO, true,
                                                   960, 540};
  // Switching the stream to automatic moves the show state from 1 to 2. The participant's static
  // count drops by one on the way, which is the "static -1" event.
  ZelkaLocalRendererOnSinkConfigChanged_(r, &autoEntry, 1, nullptr, 0);
  EXPECT_EQ(ZelkaRemoteCameraGetShowState_(C()), 2);
  // An entry with zero flags and zero size turns the stream off, taking the state from 2 to 0
  // although the camera is still attached to the renderer.
  const ZelkaLocalRendererStaticEntry offEntry = {&handle, 0, false, 0, 0};
  ZelkaLocalRendererOnSinkConfigChanged_(r, &offEntry, 1, nullptr, 0);
  EXPECT_EQ(ZelkaRemoteCameraGetShowState_(C()), 0);
  JexSharedVoidPtrDestruct(&handle);
  EXPECT_TRUE(ZelkaRemoteCameraRemoveFromLocalRenderer(C(), &renderer_));
  // The whole list is compared, so an extra, missing or reordered callback fails the test. The id
  // in "remove cam-1" is the one the fake source returns from getId.
  EXPECT_EQ(world_.events,
            // A static placement sets the state itself: the participant's
            // static count is not raised by the show that follows.
            (std::vector<std::string>{"show static", "request 1280x720", "static -1",
                                      "hide static", "remove cam-1", "recompute", "recompute"}));
}

TEST_F(ZelkaRemoteCameraTest, FarEndCommandsAndBounds) {
  Build();
  // Refused before the capabilities are known, and nothing reaches the source: the event list
  // below begins with a later nudge.
  EXPECT_FALSE(ZelkaRemoteCameraControlPTZNudge(C(), 1, 0, 0));  // not capable yet
  Capable();
  EXPECT_TRUE(ZelkaRemoteCameraIsControllable(C()));
  EXPECT_TRUE(ZelkaRemoteCameraControlPTZNudge(C(), 0, 0, 0));  // nothing sent
  // The arguments are pan, tilt and zoom. An axis with 0 steps is left out of the batch, so 2, 0,
  // -1 sends one nudge for pan and one for zoom.
  EXPECT_TRUE(ZelkaRemoteCameraControlPTZNudge(C(), 2, 0, -1));
  // Tilting down becomes tilt -1. The duration is scaled to a whole number: 1500000 arrives as
  // timeout 1, the half being cut off, and the 0 of the next call stays 0.
  EXPECT_TRUE(ZelkaRemoteCameraControlPTZStart(C(), ZELKA_CAMERACONTROLDIRECTION_TiltDown, 1500000));
  EXPECT_TRUE(ZelkaRemoteCameraControlPTZStart(C(), ZELKA_CAMERACONTROLDIRECTION_ZoomIn, 0));
  {
    // The capture is limited to this block, so the exact comparison sees the messages of the one
    // rejected call.
    JexTestLogCapture log({.filter = "warning@ZelkaRemoteCamera", .category = "ZelkaRemoteCamera"});
    EXPECT_FALSE(ZelkaRemoteCameraControlPTZStart(C(), 6, 1500000));  // nothing sent
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Invalid PTZ command."});
  }
  // Stopping sends zero movement for pan/tilt and for zoom in a single batch, so both movements
  // started above end together.
  EXPECT_TRUE(ZelkaRemoteCameraControlPTZStop(C()));
  EXPECT_TRUE(ZelkaRemoteCameraActivatePreset(C(), 3));
  // Parentheses matter here: they mean a count and a character, while braces would build a string
  // of two characters. 128 characters is the longest text accepted and 129 the shortest one
  // refused.
  const std::string max(128, 'a'), over(129, 'a');
  EXPECT_TRUE(ZelkaRemoteCameraViscaControl(C(), "8101040702FF", max.c_str()));
  {
    JexTestLogCapture log({.filter = "error@ZelkaRemoteCamera", .category = "ZelkaRemoteCamera"});
    EXPECT_FALSE(ZelkaRemoteCameraViscaControl(C(), "8101040702FF", over.c_str()));
    // An empty second argument is refused just like one that is too long, and the next call shows
    // that the first argument has the length limit as well.
    EXPECT_FALSE(ZelkaRemoteCameraViscaControl(C(), "8101040702FF", ""));
    EXPECT_FALSE(ZelkaRemoteCameraViscaControl(C(), over.c_str(), "1"));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unable to construct visca control command."), 3);
  }
  // A single "send [visca]" shows that the three refused calls sent nothing. The all-zero nudge
  // and the invalid direction left no entry either.
  EXPECT_EQ(world_.events,
            (std::vector<std::string>{"send [nudge pan 2] [nudge zoom -1]", "send [pantilt 0,-1 1]",
                                      "send [zoom 1 0]", "send [pantilt 0,0 0] [zoom 0 0]",
                                      "send [preset 3]", "send [visca]"}));
  // Once disabled the camera refuses commands, even though its capabilities and preset 3 were set
  // before.
  ZelkaRemoteCameraDisable(C());
  EXPECT_FALSE(ZelkaRemoteCameraControlPTZNudge(C(), 1, 0, 0));
  EXPECT_FALSE(ZelkaRemoteCameraActivatePreset(C(), 3));
}

// Filled by the listeners through their data pointer, as they can capture nothing. The tests read
// it right after each call and so expect the callbacks to have run by then.
struct Heard {
  std::vector<std::string> presets;
  int completions = 0;
  std::vector<std::string> sizes;
};

TEST_F(ZelkaRemoteCameraTest, PresetsReplayedAndFirstFrameCompletesOnce) {
  Build();
  Capable();
  Heard heard;
  // Registered after the presets are already known, so hearing "3 Door" means that the
  // registration itself delivers the current list, without waiting for another change.
  ZelkaRemoteCameraRegisterPresetEventListener(
      C(),
      [](const JexSharedVoidPtr*, const void* const* presets, JexSizeT count, void* data) {
        for (JexSizeT i = 0; i < count; ++i) {
          // The presets arrive as untyped pointers, each to a ZelkaCameraPreset; the cast has to
          // match that type.
          const auto* p = static_cast<const ZelkaCameraPreset*>(presets[i]);
          static_cast<Heard*>(data)->presets.push_back(std::to_string(p->index) + " " +
                                                       JexStringGetCStr(&p->name));
        }
      },
      &heard);
  EXPECT_EQ(heard.presets, std::vector<std::string>{"3 Door"});
  ZelkaRemoteCameraRegisterFrameSizeListener(
      C(),
      [](const JexSharedVoidPtr*, uint32_t w, uint32_t h, void* data) {
        static_cast<Heard*>(data)->sizes.push_back(std::to_string(w) + "x" + std::to_string(h));
      },
      &heard);
  auto completion = [](const JexSharedVoidPtr*, void* data) {
    ++static_cast<Heard*>(data)->completions;
  };
  // A true result means that the request was accepted. The completion is called later, by the
  // first frame that arrives.
  ASSERT_TRUE(ZelkaRemoteCameraRequestVideo(C(), 640, 360, 33333333, completion, &heard));
  JexVideoFrame frame;
  // The frame is 32x16 while 640x360 was requested, so the size listener must report the frame's
  // own size and not the wanted one.
  JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 32, 16, nullptr, 0,
                                        nullptr, JexMemoryGetAllocator(),
                                        JexMemoryGetAllocator());
  ZelkaRemoteCameraAddFrame(C(), &frame);
  // The second frame has the same size and finds no completion waiting, so both the count and the
  // size list stay at one entry.
  ZelkaRemoteCameraAddFrame(C(), &frame);
  EXPECT_EQ(heard.completions, 1);
  EXPECT_EQ(heard.sizes, std::vector<std::string>{"32x16"});
  // Showing without a pending completion: the request is not repeated.
  EXPECT_TRUE(ZelkaRemoteCameraRequestVideo(C(), 640, 360, 33333333, completion, &heard));
  JexVideoFrameDestruct(&frame);
}

TEST_F(ZelkaRemoteCameraTest, AudioOnlyParticipant) {
  Build(false);
  // With no source to name it, the display name is built from the participant's name.
  EXPECT_STREQ(JexStringGetCStr(&C()->displayName), "Audio only participant Carol");
  // Without a source there is nothing to request video from or to send a preset to, so both calls
  // fail.
  EXPECT_FALSE(ZelkaRemoteCameraRequestVideo(C(), 640, 360, 33333333, nullptr, nullptr));
  EXPECT_FALSE(ZelkaRemoteCameraActivatePreset(C(), 1));
  JexSharedVoidPtr device, again;
  ZelkaDeviceConstructFromRemoteCamera(&device, &camera_, JexMemoryGetAllocator());
  ASSERT_NE(ZelkaDeviceGetRemoteCamera(&again, &device), nullptr);
  // Wrapping the camera in a device and unwrapping it gives the same object back, not a copy. The
  // returned pointer carries a reference that is released below.
  EXPECT_EQ(again.object, camera_.object);
  JexSharedVoidPtrDestruct(&again);
  JexSharedVoidPtrDestruct(&device);
}

}  // namespace

// The audio-video delta is kept only from known times: an audio frame
// without a presentation time carries the largest value, and a camera
// without a frame has no time of its own.
TEST_F(ZelkaRemoteCameraTest, DeltaFromAudioOnlyFromKnownTimes) {
  Build();
  constexpr int64_t kMs = 1000000;
  // A marker that differs from the expected result 30, so a call that should leave the delta alone
  // can be told from one that wrote to it.
  C()->deltaMs.store(7);
  ZelkaRemoteCameraSetMicrophoneDeltaStats(C(), 40 * kMs, 100 * kMs);
  EXPECT_EQ(C()->deltaMs.load(), 7) << "no frame yet";
  // Frame time and timestamp are stored directly, which spares the test a real frame and makes the
  // result exact.
  C()->lastFrameTime.store(120 * kMs);
  C()->lastFrameTimestamp.store(30 * kMs);
  ZelkaRemoteCameraSetMicrophoneDeltaStats(C(), INT64_MAX, 100 * kMs);
  EXPECT_EQ(C()->deltaMs.load(), 7) << "audio time unknown";
  // The audio took 100 - 40 = 60 ms and the video 120 - 30 = 90 ms, so the video trails by 30 ms.
  // The inputs are in nanoseconds, the stored delta in milliseconds.
  ZelkaRemoteCameraSetMicrophoneDeltaStats(C(), 40 * kMs, 100 * kMs);
  EXPECT_EQ(C()->deltaMs.load(), 30);  // 40 + 120 - 30 - 100
}

// Names, listeners cleared, the requested pixels in 64 bits, the stream
// list and the camera controls a virtual renderer's hook hears.
TEST_F(ZelkaRemoteCameraTest, AccessorsListenersAndCameraControlShown) {
  // Local type that hides the Heard of the namespace; inside this test the name means this one.
  struct Heard {
    int calls = 0;
    bool nudge = false;
  } heard;
  ZelkaLocalRendererVirtualHooks hooks = {};
  // The context is the &heard given to the constructor below, and the capabilities come untyped,
  // so both have to be cast back.
  hooks.onCameraControl = [](const JexSharedVoidPtr*, void* context, uint64_t, const void* caps) {
    auto* h = static_cast<Heard*>(context);
    h->calls++;
    h->nudge = static_cast<const ZelkaCameraControlCapabilities*>(caps)->panTiltHasNudge;
  };
  JexSharedVoidPtr viewer;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&viewer, "v3", "Raw3", &hooks, &heard, "",
                                               JexMemoryGetAllocator()),
            nullptr);
  Build();
  EXPECT_STREQ(ZelkaRemoteCameraGetId(C()), "cam-1");
  EXPECT_STREQ(ZelkaRemoteCameraGetName(C()), "Cam");
  // Only the address matters: the camera has to hand back the same pointer.
  int mark = 0;
  ZelkaRemoteCameraSetUserData(C(), &mark);
  EXPECT_EQ(ZelkaRemoteCameraGetUserData(C()), &mark);

  auto onFrame = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                    void*) {};
  EXPECT_TRUE(ZelkaRemoteCameraRegisterFrameEventListener(C(), onFrame, nullptr));
  EXPECT_TRUE(ZelkaRemoteCameraUnregisterFrameEventListener(C()));
  EXPECT_EQ(C()->onFrame.load(), nullptr);
  // No size or preset listener was registered in this test, so unregistering without one also
  // succeeds.
  EXPECT_TRUE(ZelkaRemoteCameraUnregisterFrameSizeListener(C()));
  EXPECT_TRUE(ZelkaRemoteCameraUnregisterPresetEventListener(C()));
  EXPECT_EQ(C()->onPresetsChanged.load(), nullptr);

  // 65537 x 65536 does not wrap.
  ZelkaRemoteCameraUpdateShowParams_(C(), 65537, 65536, 30, 0);
  // The product is 4295032832. In 32 bits it would wrap to 65536, so the expected value is
  // computed with 64-bit operands too.
  EXPECT_EQ(ZelkaRemoteCameraGetRequestedPixels_(C()), 65537ull * 65536ull);

  ZelkaLocalRendererStream* s = Add(&viewer, 1);
  ASSERT_NE(s, nullptr);
  JexString id;
  JexStringConstructDefault(&id, JexMemoryGetAllocator());
  // The id of a stream is its label, looked up by position in the camera's list. Index 1 lies past
  // the single stream and returns false.
  ASSERT_TRUE(ZelkaRemoteCameraGetLocalRenderingStreamId(C(), 0, &id));
  EXPECT_STREQ(JexStringGetCStr(&id), JexStringGetCStr(&s->label));
  EXPECT_FALSE(ZelkaRemoteCameraGetLocalRenderingStreamId(C(), 1, &id));
  JexStringDestruct(&id);

  // Not controllable: stored only. Controllable: every stream hears it.
  EXPECT_TRUE(ZelkaRemoteCameraShowCameraControl(C(), true));
  EXPECT_EQ(heard.calls, 0);
  Capable();
  EXPECT_TRUE(ZelkaRemoteCameraShowCameraControl(C(), true));
  EXPECT_EQ(heard.calls, 1);
  EXPECT_TRUE(heard.nudge);
  // Hiding notifies the stream as well, so the count goes to 2 instead of staying at 1.
  EXPECT_TRUE(ZelkaRemoteCameraShowCameraControl(C(), false));
  EXPECT_EQ(heard.calls, 2);
  EXPECT_FALSE(heard.nudge);  // hidden: empty capabilities

  // The list replaced by the renderer's copy, then emptied.
  JexSharedVoidPtr copy = C()->streams.begin[0];
  // The plain copy above takes no reference and is not destructed. The two entries made here take
  // their own, which are released once the list has been passed twice.
  JexSharedVoidPtr list[2];
  JexSharedVoidPtrConstructCopy(&list[0], &copy);
  JexSharedVoidPtrConstructCopy(&list[1], &copy);
  // The same stream given twice is kept twice; entries are not merged. The next call leaves 1
  // entry, where appending would have left 3.
  EXPECT_TRUE(ZelkaRemoteCameraSetLocalRendererStreams_(C(), list, 2));
  EXPECT_EQ(JexVectorGetSize(&C()->streams), 2u);
  EXPECT_TRUE(ZelkaRemoteCameraSetLocalRendererStreams_(C(), list, 1));
  EXPECT_EQ(JexVectorGetSize(&C()->streams), 1u);
  JexSharedVoidPtrDestruct(&list[0]);
  JexSharedVoidPtrDestruct(&list[1]);
  EXPECT_TRUE(ZelkaRemoteCameraRemoveFromLocalRenderer(C(), &viewer));
  JexSharedVoidPtrDestruct(&viewer);
}

// Two custom-layout views swap their cameras: each renderer ends with the
// other's camera only, and its stored device follows.
TEST_F(ZelkaRemoteCameraTest, CustomLayoutViewsSwapTheirCameras) {
  Build();
  // A second camera over the same World and source table, so both have the id "cam-1" and write to
  // one event list. That is why this test checks the stream lists and not the events.
  JexSharedVoidPtr second;
  {
    ZelkaRemoteSourceLink source;
    ZelkaRemoteParticipantLink participant;
    JexSharedVoidPtrConstruct(&source.source, &world_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    source.operations = &kSource;
    JexSharedVoidPtrConstruct(&participant.participant, &world_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    participant.operations = &kParticipant;
    ASSERT_NE(ZelkaRemoteCameraConstruct(&second, &source, &participant, JexMemoryGetAllocator()),
              nullptr);
    JexSharedVoidPtrDestruct(&source.source);
    JexSharedVoidPtrDestruct(&participant.participant);
  }
  auto* c2 = static_cast<ZelkaRemoteCamera*>(second.object);
  JexSharedVoidPtr deviceA, deviceB;
  ASSERT_NE(ZelkaDeviceConstructFromRemoteCamera(&deviceA, &camera_, JexMemoryGetAllocator()),
            nullptr);
  ASSERT_NE(ZelkaDeviceConstructFromRemoteCamera(&deviceB, &second, JexMemoryGetAllocator()),
            nullptr);
  auto* ra = static_cast<ZelkaLocalRenderer*>(renderer_.object);
  auto* rb = static_cast<ZelkaLocalRenderer*>(renderer2_.object);
  EXPECT_FALSE(ZelkaLocalRendererSwapStreams(&renderer_, &renderer2_));  // no devices stored
  // Puts a device into the renderer property that the swap works from. Without it the swap above
  // returned false.
  auto store = [](ZelkaLocalRenderer* r, const JexSharedVoidPtr* device) {
    JexPropertyValue value;
    JexPropertyValueConstructSharedVoidPtr(&value, device, true);
    EXPECT_TRUE(ZelkaLocalRendererSetProperty(r, "customLayoutDevice", &value));
    JexPropertyValueDestruct(&value);
  };
  // Each camera is shown in the renderer whose stored device wraps it: the first with renderer_
  // and deviceA, the second with renderer2_ and deviceB. The swap starts from this matching state.
  ASSERT_NE(Add(&renderer_, 1), nullptr);
  JexSharedVoidPtr streamB;
  ASSERT_TRUE(ZelkaRemoteCameraAddToLocalRenderer(c2, &renderer2_, 1, &streamB));
  JexSharedVoidPtrDestruct(&streamB);
  store(ra, &deviceA);
  store(rb, &deviceB);

  ASSERT_TRUE(ZelkaLocalRendererSwapStreams(&renderer_, &renderer2_));
  // True if the camera has exactly one stream and it belongs to r. The lock keeps the list steady
  // between the two checks, and the size test comes first so that an empty list is not indexed.
  auto onlyIn = [](ZelkaRemoteCamera* c, const ZelkaLocalRenderer* r) {
    JexCriticalSectionEnter(&c->streamsLock);
    const bool only = JexVectorGetSize(&c->streams) == 1 &&
                      ZelkaLocalRendererStreamIsOfRenderer(
                          static_cast<ZelkaLocalRendererStream*>(c->streams.begin[0].object), r);
    JexCriticalSectionLeave(&c->streamsLock);
    return only;
  };
  EXPECT_TRUE(onlyIn(C(), rb));
  EXPECT_TRUE(onlyIn(c2, ra));
  JexPropertyValue value;
  ASSERT_TRUE(ZelkaLocalRendererGetProperty(ra, "customLayoutDevice", &value));
  // renderer_ started with deviceA, so finding deviceB shows that the stored property moved along
  // with the stream.
  EXPECT_EQ(JexPropertyValueGetSharedVoidPtr(&value)->object, deviceB.object);
  JexPropertyValueDestruct(&value);

  // The pairs are crossed here because each camera now lives in the other renderer.
  EXPECT_TRUE(ZelkaRemoteCameraRemoveFromLocalRenderer(C(), &renderer2_));
  EXPECT_TRUE(ZelkaRemoteCameraRemoveFromLocalRenderer(c2, &renderer_));
  ZelkaLocalRendererRemoveProperty(ra, "customLayoutDevice");
  ZelkaLocalRendererRemoveProperty(rb, "customLayoutDevice");
  JexSharedVoidPtrDestruct(&deviceA);
  JexSharedVoidPtrDestruct(&deviceB);
  // TearDown knows only camera_, so the second camera has to be disabled and released by the test.
  ZelkaRemoteCameraDisable(c2);
  JexSharedVoidPtrDestruct(&second);
}

}  // namespace zelkaremotecamera_test

// The window local renderer on the virtual window layer: its scene runs
// only while resumed with a size, window events rebuild and resize it, and
// each stream's frames reach that stream's tile.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>

#include "jex/os/jexmemory.h"
#include "jex/ui/jexconferencetiles.h"
#include "jex/os/jexthread.h"
#include "jex/ui/jexscene.h"
#include "jex/ui/jexscreenmanager.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexwindow.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "zelkaapi_device.h"
#include "tests/common/devicekinds.h"

namespace zelkalocalrendererwindow_test {

// The object behind the test's remote camera. The kind table hands out a pointer to name itself,
// so this struct has to outlive each device built on it; the fixture owns it as a member.
struct CameraSource {
  JexString name;
};
const ZelkaDeviceKindOps kCameraKind = {
    .getName = [](void* o) -> const JexString* { return &static_cast<CameraSource*>(o)->name; }};

// A participant object is its name; its id is "id-" and the name.
const ZelkaRemoteParticipantOps kPeople = {
    .getName = [](void* o) { return static_cast<const char*>(o); },
    .getId = [](void* o) -> const char* {
      // The caller gets a pointer into this string, so it holds until the next getId on the same
      // thread, which overwrites it. For "Alice" the text is "id-Alice". Being thread_local, calls
      // from two threads do not share the buffer.
      static thread_local std::string id;
      id = std::string("id-") + static_cast<const char*>(o);
      return id.c_str();
    },
    .getApplicationType = [](void*) { return 0; },
};

// Gives each test its own UI layer, a replaced remote camera kind, one camera device and a 320 by
// 180 window renderer. TearDown undoes SetUp in exact reverse, because the renderer and the device
// rest on what was set up before them.
class WindowRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    JexTestReplaceDeviceKind(ZELKA_DEVICETYPE_RemoteCamera, &kCameraKind);
    JexStringConstructCStr(&source_.name, "Cam", JexMemoryGetAllocator());
    JexSharedVoidPtr object;
    // The deleter does nothing because source_ is a fixture member and must not be freed through
    // the shared pointer. The local reference is dropped once the device is made.
    JexSharedVoidPtrConstruct(&object, &source_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    ZelkaDeviceConstructFromRemoteCamera(&device_, &object, JexMemoryGetAllocator());
    JexSharedVoidPtrDestruct(&object);
    if (ZelkaLocalRendererConstruct(&renderer_, nullptr, 320, 180, "", JexMemoryGetAllocator()) ==
        nullptr) {
      // gtest still runs TearDown after a skip in SetUp, so this flag keeps it from destructing a
      // renderer that was never built. The rest of the setup is undone as usual.
      built_ = false;
      GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine";
    }
  }
  void TearDown() override {
    if (built_) JexSharedVoidPtrDestruct(&renderer_);
    JexSharedVoidPtrDestruct(&device_);
    JexStringDestruct(&source_.name);
    JexTestRestoreDeviceKind(ZELKA_DEVICETYPE_RemoteCamera);
    JexUiUninitialize();
  }
  ZelkaLocalRenderer* R() { return static_cast<ZelkaLocalRenderer*>(renderer_.object); }
  // A scene can exist and yet be stopped, so both conditions count. They are read under one hold
  // of sceneLock, so that the answer describes a single moment.
  bool Running() {
    JexCriticalSectionEnter(&R()->sceneLock);
    const bool running = R()->scene != nullptr && !R()->stopped;
    JexCriticalSectionLeave(&R()->sceneLock);
    return running;
  }
  // Builds a stream of the fixture's renderer and device for the participant called who. The
  // participant object is the character pointer itself, not a copy, so callers pass string
  // literals. The result goes through a parameter because ASSERT_NE needs a function that returns
  // void.
  void Stream(const char* who, JexSharedVoidPtr* stream) {
    ZelkaRemoteParticipantLink link;
    JexSharedVoidPtrConstruct(&link.participant, (void*)who, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    link.operations = &kPeople;
    ASSERT_NE(ZelkaLocalRendererStreamConstruct(stream, &renderer_, &link, &device_,
                                                ZELKA_LOCALRENDERERSTREAM_ON, nullptr, nullptr,
                                                JexMemoryGetAllocator()),
              nullptr);
    JexSharedVoidPtrDestruct(&link.participant);
  }
  // A borrowed view of the stream; the shared pointer passed in keeps the ownership.
  static ZelkaLocalRendererStream* S(JexSharedVoidPtr* stream) {
    return static_cast<ZelkaLocalRendererStream*>(stream->object);
  }

  bool built_ = true;
  CameraSource source_;
  JexSharedVoidPtr device_;
  JexSharedVoidPtr renderer_;
};

TEST_F(WindowRenderer, SceneRunsOnlyWhileResumedWithASize) {
  // With no name given, both the id and the name are expected to be the renderer's own address as
  // %p prints it.
  char address[32];
  snprintf(address, sizeof(address), "%p", (void*)R());
  EXPECT_STREQ(ZelkaLocalRendererGetId(R()), address);
  EXPECT_STREQ(ZelkaLocalRendererGetName(R()), address);
  EXPECT_FALSE(ZelkaLocalRendererIsVirtual(R()));
  EXPECT_TRUE(JexWindowVirtualIsShown(R()->window));
  EXPECT_FALSE(Running());  // made paused
  struct Step {
    const char* what;
    int op;  // 0 resume, 1 pause, 2 size
    uint32_t width, height;
    bool running;
  };
  // The steps run on one renderer, so each starts from the state the one before left. After the
  // zero width the renderer remains resumed, which is why 200 by 100 starts the scene with no
  // further resume. The 300 by 200 given while paused starts nothing until the last resume. Width
  // and height are read for op 2 alone.
  const Step steps[] = {
      {"resume with the construct's size", 0, 0, 0, true},
      {"zero width", 2, 0, 180, false},
      {"resume keeps a zero-sized scene stopped", 0, 0, 0, false},
      {"the first non-zero size starts it", 2, 200, 100, true},
      {"pause", 1, 0, 0, false},
      {"a size while paused", 2, 300, 200, false},
      {"resume", 0, 0, 0, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.op == 0) ZelkaLocalRendererResume(R());
    if (step.op == 1) ZelkaLocalRendererPause(R());
    if (step.op == 2) {
      EXPECT_TRUE(ZelkaLocalRendererSetPosition(R(), 0, 0, step.width, step.height));
    }
    EXPECT_EQ(Running(), step.running);
  }
}

TEST_F(WindowRenderer, WindowEventsRebuildAndResizeTheScene) {
  ZelkaLocalRendererResume(R());
  ASSERT_TRUE(Running());
  JexWindowMessage size{};
  size.kind = JEX_WINDOW_MESSAGE_SIZE;
  size.width = 400;
  size.height = 240;
  // The size arrives as the window layer would report it, not through
  // ZelkaLocalRendererSetPosition. Both the scene loop and the region must follow: a width of 400
  // in the loop, and right minus left equal to 400 in the region.
  JexWindowVirtualInject(R()->window, &size);
  EXPECT_EQ(R()->scene->loop->width, 400u);
  EXPECT_EQ(R()->region->rect.right - R()->region->rect.left, 400);

  // The window going away takes the scene; ready again builds a new one.
  R()->window->eventCallback(R()->window, 15, nullptr, R()->window->userData);
  EXPECT_EQ(R()->scene, nullptr);
  EXPECT_FALSE(Running());
  // The renderer was resumed before its window went away and is not resumed again here, so the new
  // scene has to pick up that state and run at once.
  R()->window->eventCallback(R()->window, 14, nullptr, R()->window->userData);
  ASSERT_NE(R()->scene, nullptr);
  EXPECT_TRUE(Running());

  // This event carries its value by pointer: the callback gets the address of a float, and the
  // region's scale factor must become 2.
  float scale = 2.0f;
  R()->window->eventCallback(R()->window, 16, &scale, R()->window->userData);
  EXPECT_EQ(R()->region->scaleFactor, 2.0f);

  // An event of a window the renderer does not own changes nothing.
  JexWindow other{};
  // The user data is the renderer's, but the window argument is another one. The same event 15
  // removed the scene above, so a scene that survives shows the window is compared.
  R()->window->eventCallback(&other, 15, nullptr, R()->window->userData);
  EXPECT_NE(R()->scene, nullptr);

  // Disabling drops both the scene and the window, so nothing after this may go through
  // R()->window. The renderer object itself lives on until TearDown.
  EXPECT_TRUE(ZelkaLocalRendererDisable(R()));
  EXPECT_EQ(R()->scene, nullptr);
  EXPECT_EQ(R()->window, nullptr);
  EXPECT_FALSE(ZelkaLocalRendererSetPosition(R(), 0, 0, 10, 10));  // nothing left to size
}

TEST_F(WindowRenderer, EachStreamsFramesReachItsTile) {
  JexSharedVoidPtr alice, bob;
  Stream("Alice", &alice);
  Stream("Bob", &bob);
  ASSERT_TRUE(ZelkaLocalRendererAddStream(R(), &alice));
  ASSERT_TRUE(ZelkaLocalRendererAddStream(R(), &bob));
  ASSERT_NE(S(&alice)->sceneStream.load(), nullptr);
  ASSERT_NE(S(&bob)->sceneStream.load(), nullptr);
  EXPECT_NE(S(&alice)->tilesParticipant, S(&bob)->tilesParticipant);
  // The scene stream carries the stream's tilesCopy as user data, which ties a scene stream back
  // to the renderer stream it belongs to.
  EXPECT_EQ(S(&alice)->sceneStream.load()->userData, S(&alice)->tilesCopy);

  struct Delivery {
    JexSharedVoidPtr* stream;
    int width, height;
  };
  // Bob's frame comes between two of Alice's, and the sizes all differ. A frame sent to the wrong
  // tile would therefore show up as a wrong width or height.
  const Delivery deliveries[] = {{&alice, 64, 36}, {&bob, 32, 18}, {&alice, 96, 54}};
  for (const Delivery& d : deliveries) {
    JexVideoFrame frame;
    ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), d.width,
                                                    d.height, nullptr, 0, nullptr,
                                                    JexMemoryGetAllocator(),
                                                    JexMemoryGetAllocator()),
              nullptr);
    ZelkaLocalRendererStreamDeliverFrame(S(d.stream), &frame);
    JexVideoFrameDestruct(&frame);
    // The frame is already destroyed here, so the size must have reached the tile during the
    // delivery call.
    const JexConferenceTile* tile = S(d.stream)->sceneStream.load()->tile;
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->frameWidth, (uint32_t)d.width);
    EXPECT_EQ(tile->frameHeight, (uint32_t)d.height);
  }
  // Alice's 96 by 54 frame came last; Bob's tile must still hold the 32 from his own.
  EXPECT_EQ(S(&bob)->sceneStream.load()->tile->frameWidth, 32u);

  // Labels: the stream's own, or its participant's name.
  EXPECT_TRUE(ZelkaLocalRendererStreamSetLabel(S(&alice), "Alice (host)", true));
  EXPECT_STREQ(JexStringGetCStr(&S(&alice)->sceneStream.load()->name), "Alice (host)");
  // With false the label goes to the participant's entry in the tiles, so it is looked up through
  // tilesParticipant and not in the scene stream's name.
  EXPECT_TRUE(ZelkaLocalRendererStreamSetLabel(S(&bob), "Robert", false));
  EXPECT_STREQ(JexStringGetCStr(&S(&bob)->tilesParticipant->tilesParticipant->name), "Robert");
  // Participants are found by id, not by name, hence the "id-" that kPeople puts in front. An id
  // that is not listed gives false, which makes this call a handy probe for the checks further
  // down.
  EXPECT_TRUE(ZelkaLocalRendererSetAudioLevel(R(), "id-Alice", 5, true));
  EXPECT_FALSE(ZelkaLocalRendererSetAudioLevel(R(), "id-Nobody", 5, true));

  ASSERT_TRUE(ZelkaLocalRendererRemoveStream(R(), &alice));
  // Removal clears both links into the tiles, while the stream object itself stays valid until its
  // shared pointer is destructed.
  EXPECT_EQ(S(&alice)->sceneStream.load(), nullptr);
  EXPECT_EQ(S(&alice)->tilesParticipant, nullptr);
  // Audio tiles are on: Alice's participant stays listed.
  EXPECT_TRUE(ZelkaLocalRendererSetAudioLevel(R(), "id-Alice", 1, false));
  // Removing the stream left the participant in place; this call takes the entry out, and the same
  // id then gives false.
  ZelkaLocalRendererRemoveParticipant(R(), "id-Alice");
  EXPECT_FALSE(ZelkaLocalRendererSetAudioLevel(R(), "id-Alice", 1, false));
  // Bob's stream is stopped directly, without a RemoveStream before it, unlike Alice's.
  ASSERT_TRUE(ZelkaLocalRendererStreamStop(&bob));
  JexSharedVoidPtrDestruct(&alice);
  JexSharedVoidPtrDestruct(&bob);
}

// A tile's camera commands reach its stream's camera-control callback; a
// continuous move repeats until commands without one arrive.
std::atomic<int> g_tileCommands{0};
TEST_F(WindowRenderer, TileCameraCommandsReachTheStream) {
  JexSharedVoidPtr alice;
  Stream("Alice", &alice);
  ASSERT_TRUE(ZelkaLocalRendererAddStream(R(), &alice));
  // The counter is a global, so a repeated run of this test in one process would otherwise start
  // from the old count.
  g_tileCommands = 0;
  ZelkaLocalRendererStreamSetCameraControl(
      &alice, false,
      [](const JexSharedVoidPtr*, void*, const JexVector<JexCameraCommand>* commands) {
        // The callback captures nothing, hence the global counter. Calls with an empty command
        // list are not counted.
        if (commands->begin != commands->end) ++g_tileCommands;
      },
      nullptr);
  JexConferenceTiles* tiles = R()->tiles;
  ASSERT_NE(tiles, nullptr);
  ASSERT_NE(tiles->onCameraCommands, nullptr);
  JexCameraCommand command;
  JexCameraRelativePanTilt move;
  JexCameraRelativePanTiltConstruct(&move, 1, 0, 300);
  ASSERT_NE(JexCameraCommandConstructRelativePanTilt(&command, &move, JexMemoryGetAllocator()),
            nullptr);
  // Calls the hook the way a tile would, with the stream's scene stream and the tiles' owner, so
  // the command takes the whole way from the tiles to the stream's callback.
  tiles->onCameraCommands(tiles, S(&alice)->sceneStream.load(), &command, 1, tiles->owner);
  // The command goes away before the repetitions are awaited, so they cannot depend on the
  // caller's object.
  JexCameraCommandDestruct(&command);
  // A bounded wait: it ends as soon as three deliveries are counted and gives up after 3000
  // sleeps. A single delivery would not prove repetition, so three are asked for.
  for (int i = 0; i < 3000 && g_tileCommands.load() < 3; ++i) JexThreadSleep(1000000);
  EXPECT_GE(g_tileCommands.load(), 3);  // the call and its repetitions
  JexCameraActivatePreset preset;
  JexCameraActivatePresetConstruct(&preset, 1, JexMemoryGetAllocator());
  ASSERT_NE(JexCameraCommandConstructActivatePreset(&command, &preset, JexMemoryGetAllocator()),
            nullptr);
  // A preset is no continuous move, so sending it has to end the repetition started above.
  tiles->onCameraCommands(tiles, S(&alice)->sceneStream.load(), &command, 1, tiles->owner);
  JexCameraCommandDestruct(&command);
  // The count is taken after the preset call has returned, so a delivery made within that call is
  // included. The sleep that follows is 300 times one polling step above, which gives a leftover
  // repetition time to show itself.
  const int after = g_tileCommands.load();
  JexThreadSleep(300000000);
  EXPECT_EQ(g_tileCommands.load(), after);
  ASSERT_TRUE(ZelkaLocalRendererStreamStop(&alice));
  JexSharedVoidPtrDestruct(&alice);
}

TEST_F(WindowRenderer, OneStreamPinnedAtATime) {
  JexSharedVoidPtr a, b;
  Stream("Ann", &a);
  Stream("Ben", &b);
  ASSERT_TRUE(ZelkaLocalRendererAddStream(R(), &a));
  ASSERT_TRUE(ZelkaLocalRendererAddStream(R(), &b));
  // Remote window-share pin mode (on at construction) pins streams shown ON.
  S(&a)->sceneStream.load()->vtable->setPinned(S(&a)->sceneStream.load(), false);
  // Both tiles start unpinned, set directly on the scene streams. Without this the first case,
  // which expects nothing to be pinned, would begin from the wrong state.
  S(&b)->sceneStream.load()->vtable->setPinned(S(&b)->sceneStream.load(), false);
  struct Case {
    const char* what;
    JexSharedVoidPtr* stream;
    bool pin, result;
    bool aPinned, bPinned;
  };
  // Each case builds on the one before. The result says whether the call changed anything: pinning
  // a gives true, pinning it again gives false. Unpinning b while a is pinned gives false and
  // leaves a alone, and pinning b moves the pin in one call.
  const Case cases[] = {
      {"unpin with none pinned", &a, false, false, false, false},
      {"pin a", &a, true, true, true, false},
      {"pin a again", &a, true, false, true, false},
      {"unpin b, which is not pinned", &b, false, false, true, false},
      {"pin b unpins a", &b, true, true, false, true},
      {"unpin b", &b, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ZelkaLocalRendererPinStream(R(), c.stream, c.pin), c.result);
    EXPECT_EQ(S(&a)->sceneStream.load()->tile->pinned, c.aPinned);
    EXPECT_EQ(S(&b)->sceneStream.load()->tile->pinned, c.bPinned);
  }
  ASSERT_TRUE(ZelkaLocalRendererPinStream(R(), &a, true));
  ASSERT_TRUE(ZelkaLocalRendererRemoveStream(R(), &a));  // the pin goes with the stream
  // The scene stream is gone after the removal, so there is no tile left to ask; the renderer's
  // own flag is checked in its place.
  EXPECT_FALSE(R()->pinned);
  ZelkaLocalRendererRemoveStream(R(), &b);
  JexSharedVoidPtrDestruct(&a);
  JexSharedVoidPtrDestruct(&b);
}

TEST_F(WindowRenderer, PropertiesStatsAndViewStyles) {
  JexPropertyValue value, read;
  ASSERT_NE(JexPropertyValueConstructUint(&value, 7, true), nullptr);
  // Nothing is stored yet, so the read fails and read is not destructed. After the successful read
  // below, the caller owns the value and destructs it.
  EXPECT_FALSE(ZelkaLocalRendererGetProperty(R(), "customLayoutDevice", &read));
  EXPECT_TRUE(ZelkaLocalRendererSetProperty(R(), "customLayoutDevice", &value));
  ASSERT_TRUE(ZelkaLocalRendererGetProperty(R(), "customLayoutDevice", &read));
  EXPECT_EQ(*JexPropertyValueGetUint(&read), 7u);
  JexPropertyValueDestruct(&read);
  EXPECT_TRUE(ZelkaLocalRendererRemoveProperty(R(), "customLayoutDevice"));
  // The result tells whether there was something to remove, so the second removal gives false.
  EXPECT_FALSE(ZelkaLocalRendererRemoveProperty(R(), "customLayoutDevice"));
  JexPropertyValueDestruct(&value);

  ZelkaLocalRendererStats stats;
  ZelkaLocalRendererStatsConstructDefault(&stats, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaLocalRendererGetStats(R(), &stats));
  // The width and height are those the fixture constructed the renderer with, as no test step has
  // resized it.
  EXPECT_EQ(stats.width, 320u);
  EXPECT_EQ(stats.height, 180u);
  EXPECT_EQ(stats.frameIntervalSet, 33333333u);
  EXPECT_STREQ(JexStringGetCStr(&stats.id), ZelkaLocalRendererGetId(R()));
  ZelkaLocalRendererStatsDestruct(&stats);

  // A style without a name of its own, here 9, gets the same text as style 0.
  const struct {
    int32_t style;
    const char* text;
  } styles[] = {{1, "Tiles"}, {2, "Tiles-RemoteCameraControlV2"}, {3, "NGR-Grid"},
                {4, "NGR-Speaker"}, {0, "Default"}, {9, "Default"}};
  for (const auto& s : styles) EXPECT_STREQ(ZelkaConnectorViewStyleToString(s.style), s.text);

  // Two window renderers built: the durations stay halved, not quartered.
  JexSharedVoidPtr second;
  // The fixture's renderer is the first of the two. If each construction halved the durations
  // again, this one would leave 250 where 500 is expected.
  ASSERT_NE(ZelkaLocalRendererConstruct(&second, nullptr, 160, 90, "", JexMemoryGetAllocator()),
            nullptr);
  EXPECT_EQ(ZelkaLocalRendererGetAnimationDuration(0), 500u);
  JexSharedVoidPtrDestruct(&second);
}

// Each options text, its result and what it left in the tiles or region.
TEST_F(WindowRenderer, OptionsTable) {
  ZelkaLocalRenderer* r = R();
  // The effect is checked whenever there is one, also for texts that give false. This is how a
  // refused text is shown to have left a setting alone, or to have applied a part of it.
  struct Case {
    const char* what;
    const char* text;
    bool result;
    bool (*effect)(ZelkaLocalRenderer*);
  };
  // All texts go to one renderer, so a setting stays until a later row changes it: Wavy sets the
  // border to 0 and Flash then to 3. A false result does not mean that nothing was applied. In the
  // pip row the position is taken although the size of 10 is refused, and the call gives false.
  const Case cases[] = {
      {"not JSON", "{nope", false, nullptr},
      {"no known key", "{\"Other\":1}", false, nullptr},
      {"viewing distance 0 applies nothing", "{\"ViewingDistance\":0}", false, nullptr},
      {"viewing distance out of range", "{\"ViewingDistance\":20}", false,
       [](ZelkaLocalRenderer* x) { return ZelkaLocalRendererGetViewingDistance(x) != 20.0f; }},
      {"viewing distance", "{\"ViewingDistance\":4.5}", true,
       [](ZelkaLocalRenderer* x) { return ZelkaLocalRendererGetViewingDistance(x) == 4.5f; }},
      {"unknown border name means none", "{\"BorderStyle\":\"Wavy\"}", true,
       [](ZelkaLocalRenderer* x) { return x->tiles->options.borderStyle == 0; }},
      {"border", "{\"BorderStyle\":\"Flash\"}", true,
       [](ZelkaLocalRenderer* x) { return x->tiles->options.borderStyle == 3; }},
      {"pip placed, size refused", "{\"SetPipPosition\":{\"x\":\"PipPositionRight\",\"y\":"
       "\"PipPositionTop\",\"setPipSize\":10}}", false,
       [](ZelkaLocalRenderer* x) {
         // Right and Top are both stored as 2; the next row's Left is stored as 0, so a position
         // the second text failed to apply would be noticed.
         return x->tiles->options.pipX == 2 && x->tiles->options.pipY == 2;
       }},
      {"pip locked left", "{\"SetPipPosition\":{\"x\":\"PipPositionLeft\",\"y\":"
       "\"PipPositionBottom\",\"lockPip\":true}}", true,
       [](ZelkaLocalRenderer* x) { return x->tiles->options.pipX == 0 && x->tiles->options.pipLock; }},
      {"percent-encoded", "%7B%22EnableVerticalVideoCentering%22%3Afalse%7D", true,
       [](ZelkaLocalRenderer* x) { return !ZelkaLocalRendererIsVerticalVideoCenteringEnabled(x); }},
      {"several keys", "{\"EnableFECCIconCustomLayout\":true,\"SetPixelDensity\":220,"
       "\"SetTouchAsInputDevice\":true,\"EnablePreviewMirroring\":false}", true,
       [](ZelkaLocalRenderer* x) {
         // One text carries four keys, and the check joins them, so a single key left out fails
         // the row.
         return ZelkaLocalRendererIsFECCIconCustomLayoutEnabled(x) &&
                ZelkaLocalRendererGetPixelDensity(x) == 220.0f &&
                ZelkaLocalRendererIsTouchInputDeviceEnabled(x) &&
                !ZelkaLocalRendererIsPreviewMirroringEnabled(x);
       }},
      {"a key of the wrong type is skipped", "{\"ShowAudioTiles\":\"yes\"}", false,
       [](ZelkaLocalRenderer* x) { return ZelkaLocalRendererIsShowAudioTilesEnabled(x); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ZelkaLocalRendererSetOptions(r, c.text), c.result);
    if (c.effect != nullptr) {
      EXPECT_TRUE(c.effect(r));
    }
  }
  JexString text;
  JexStringConstructDefault(&text, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaLocalRendererGetOptions(r, &text));
  const std::string json = JexStringGetCStr(&text);
  // The texts read back are what the table left behind: the border from the Flash row, and x from
  // the locked pip row, which replaced the earlier PipPositionRight. Moving or adding rows that
  // touch these settings changes what is expected here.
  EXPECT_NE(json.find("\"BorderStyle\":\"Flash\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"x\":\"PipPositionLeft\""), std::string::npos) << json;
  JexStringDestruct(&text);

  // Single settings: range checks and the name table.
  EXPECT_FALSE(ZelkaLocalRendererSetPipPosition(r, 3, 0, false));
  EXPECT_TRUE(ZelkaLocalRendererSetBorderStyle(r, 7));
  // The call with 7 reports true, yet the style reads 3, which is also what the Flash row left.
  // The 7 itself is not stored.
  EXPECT_EQ(r->tiles->options.borderStyle, 3);
  EXPECT_STREQ(ZelkaLocalRendererBorderStyleToString(2), "Highlight");
  // A style past the named ones gives an empty string and not null, so the result can be used as
  // text without a check.
  EXPECT_STREQ(ZelkaLocalRendererBorderStyleToString(4), "");
  EXPECT_TRUE(ZelkaLocalRendererSetMaxStreams(r, 50));
  // The request for 50 succeeds but is held to 32, so true does not promise the number asked for.
  EXPECT_EQ(r->region->capacity, 32u);
  ZelkaLocalRendererSetMaxRemoteVideos(r, 4);
  EXPECT_EQ(ZelkaLocalRendererGetMaxRemoteVideos(r), 4u);
  // The limit is kept in the tiles as well as in the renderer, and both must agree after the call.
  EXPECT_EQ(r->tiles->maxRemoteVideos, 4u);
  EXPECT_TRUE(ZelkaLocalRendererSetParametersForHighDPIDevice(r, 300, 2, false));
  EXPECT_FALSE(ZelkaLocalRendererSetPipSize(r, 10));
}

// Two virtual monitors, then the main one removed, then back again. Each change is awaited (bounded) as the screen manager reports it.
class MultiScreenRenderer : public WindowRenderer {
 protected:
  void SetUp() override {
    WindowRenderer::SetUp();
    // A skip in the base SetUp returns from that function alone. Without this check the
    // multi-screen renderer would be attempted on a machine that has no context.
    if (IsSkipped()) return;
    // The monitors lie side by side, x from 0 to 640 and from 640 to 1280, and the left one is
    // primary. They are set before the renderer is constructed, so it starts with both in place.
    monitors_[0] = Monitor("left", {0, 0, 640, 360}, true);
    monitors_[1] = Monitor("right", {640, 0, 1280, 360}, false);
    ASSERT_TRUE(JexScreenVirtualSetMonitors(monitors_, 2));
    ASSERT_NE(ZelkaLocalRendererConstructMultiScreen(&multi_, "", JexMemoryGetAllocator()),
              nullptr);
  }
  void TearDown() override {
    // After a skip multi_ still has its initial null object and is passed over. When it was built
    // it goes first, before the base class shuts the UI layer down.
    if (multi_.object != nullptr) JexSharedVoidPtrDestruct(&multi_);
    for (JexScreen& s : monitors_) JexScreenDestruct(&s);
    JexScreenVirtualSetMonitors(nullptr, 0);
    WindowRenderer::TearDown();
  }
  // The one name fills all three text arguments, and the same rectangle is passed for both areas.
  // The caller owns the returned screen and has to destruct it.
  static JexScreen Monitor(const char* name, JexRectangle bounds, bool primary) {
    JexScreen s;
    JexScreenConstruct(&s, name, name, name, &bounds, &bounds, 96, 96, 1.0f, primary,
                       JEX_SCREENORIENTATION_Normal, JexAllocatorGetDefault());
    return s;
  }
  ZelkaLocalRenderer* M() { return static_cast<ZelkaLocalRenderer*>(multi_.object); }
  // The main screen's name and the named further screens, under the lock.
  std::string Layout() {
    // The names and the count change as monitors come and go, so the whole text is built under one
    // hold of the lock and never mixes two layouts.
    JexCriticalSectionEnter(&M()->screensLock);
    std::string text = M()->window != nullptr ? JexStringGetCStr(&M()->mainScreenName) : "-";
    // A removed screen leaves its record in the array with an empty name, so the count alone does
    // not tell how many screens are shown. Such records are passed over: "left+right" with the
    // left monitor gone reads "right".
    for (uint32_t i = 0; i < M()->screenCount; ++i)
      if (!JexStringIsEmpty(&M()->screens[i]->name))
        text += std::string("+") + JexStringGetCStr(&M()->screens[i]->name);
    JexCriticalSectionLeave(&M()->screensLock);
    return text;
  }
  bool AwaitLayout(const std::string& wanted) {
    // Polls up to 500 times, and Layout releases the lock before each sleep so that the change can
    // go through. The layout is read once more after the loop, so a change during the last sleep
    // still counts.
    for (int i = 0; i < 500 && Layout() != wanted; ++i) JexThreadSleep(10000000);
    return Layout() == wanted;
  }
  JexScreen monitors_[2];
  JexSharedVoidPtr multi_ = {};
};

TEST_F(MultiScreenRenderer, ScreensComeAndGoAndStreamsStayShown) {
  ASSERT_TRUE(AwaitLayout("left+right")) << Layout();
  EXPECT_TRUE(M()->multiScreen);

  struct Setting {
    const char* what;
    uint32_t index;
    bool result;
  };
  // Index 0 is the main screen and index 1 is screens[0], the first further one. With two monitors
  // index 2 is past the end, and all four setters must refuse it.
  const Setting settings[] = {{"main screen", 0, true}, {"further screen", 1, true},
                              {"past the last", 2, false}};
  for (const Setting& c : settings) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ZelkaLocalRendererSetMaxStreamsMultiScreen(M(), 40, c.index), c.result);
    EXPECT_EQ(ZelkaLocalRendererSetAllowContentMultiScreen(M(), true, c.index), c.result);
    EXPECT_EQ(ZelkaLocalRendererSetAllowPreviewMultiScreen(M(), true, c.index), c.result);
    EXPECT_EQ(ZelkaLocalRendererSetPriorityMultiScreen(M(), 0, c.index), c.result);
  }
  // The request for 40 at index 1 landed on the first further screen and was held to 32, like the
  // single-screen limit.
  EXPECT_EQ(M()->screens[0]->region->capacity, 32u);
  EXPECT_FALSE(ZelkaLocalRendererSetMaxStreamsMultiScreen(nullptr, 4, 0));

  ZelkaLocalRendererResume(M());
  JexSharedVoidPtr stream;
  {
    // The fixture's Stream helper ties its streams to renderer_, so this one is built by hand
    // against multi_.
    ZelkaRemoteParticipantLink link;
    JexSharedVoidPtrConstruct(&link.participant, (void*)"Carol", JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    link.operations = &kPeople;
    ASSERT_NE(ZelkaLocalRendererStreamConstruct(&stream, &multi_, &link, &device_,
                                                ZELKA_LOCALRENDERERSTREAM_ON, nullptr, nullptr,
                                                JexMemoryGetAllocator()),
              nullptr);
    JexSharedVoidPtrDestruct(&link.participant);
  }
  ASSERT_TRUE(ZelkaLocalRendererAddStream(M(), &stream));
  // This pointer is used again after the monitors change, so the same tile has to live through the
  // move from one screen to the other. It must not be used once the stream is removed.
  JexConferenceTile* tile = S(&stream)->sceneStream.load()->tile;
  ASSERT_NE(tile, nullptr);

  // The main screen goes: the right one becomes main and shows the tile.
  ASSERT_TRUE(JexScreenVirtualSetMonitors(&monitors_[1], 1));
  ASSERT_TRUE(AwaitLayout("right")) << Layout();
  // Placement and view are read together under the tiles' lock, so they belong to the same layout
  // pass. The region is fetched afresh on each call and is that of the current main screen.
  auto shownOnMain = [&] {
    JexCriticalSectionEnter(&M()->tiles->lock);
    const bool shown = tile->placement == 1 && tile->view == M()->region;
    JexCriticalSectionLeave(&M()->tiles->lock);
    return shown;
  };
  // The screen names can be right before the tile has been placed, so the placement gets a bounded
  // wait of its own.
  for (int i = 0; i < 500 && !shownOnMain(); ++i) JexThreadSleep(10000000);
  EXPECT_TRUE(shownOnMain());

  // The left screen back: a further screen now, in the freed record.
  ASSERT_TRUE(JexScreenVirtualSetMonitors(monitors_, 2));
  // The left monitor is still marked primary, yet the right one stays the main screen: a returning
  // monitor does not take that role back.
  ASSERT_TRUE(AwaitLayout("right+left")) << Layout();
  // The count stays 1 because the returning screen takes over the empty record and is not appended
  // as a second one.
  EXPECT_EQ(M()->screenCount, 1u);

  ASSERT_TRUE(ZelkaLocalRendererRemoveStream(M(), &stream));
  JexSharedVoidPtrDestruct(&stream);
}

}  // namespace zelkalocalrendererwindow_test

#include "jex/ui/jexfont.h"
#include "tests/common/logcapture.h"
#include "tests/common/tempfolder.h"

namespace zelkalocalrendererwindow_test {

// The labels' font comes from the file the application names; a name that
// is no readable font file is logged with its reason and the labels keep
// the default font; no name, no line.
TEST(WindowRendererFont, TheLabelsFontIsTheNamedFileOrTheDefault) {
  // This test uses no fixture, so it starts and ends the UI layer itself, also on the way out
  // through the skip.
  ASSERT_TRUE(JexUiInitialize());
  const std::string text = JexTestProcessFolder() + "/notafont.ttf";
  FILE* f = fopen(text.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("not a font at all, only some words of text\n", f);
  fclose(f);
  // The first case needs DejaVu Serif installed at this very path. The bare file name in a later
  // case must fail, which shows that a name is not searched for in the system's font folders.
  const char* const dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  struct Case {
    std::string path;
    const char* family;  // null: the default font
    const char* line;    // the expected log line's start, or null for none
  } cases[] = {
      {dejaVu, "DejaVu Serif", "Loaded font from file - "},
      {text, nullptr, "Can not load font from file - "},
      {"DejaVuSerif.ttf", nullptr, "Can not load font from file - "},
      {"/nonexistent/font.ttf", nullptr, "Can not load font from file - "},
      {"", nullptr, nullptr},
  };
  JexSharedPtr fallback;
  // The default font is held for the whole loop, so that each renderer that falls back can be
  // compared with this one object.
  ASSERT_NE(JexFontConstruct(&fallback, nullptr, 0, JexMemoryGetAllocator()), nullptr);
  for (const Case& c : cases) {
    // The capture begins before the renderer is constructed, since that is when the font line is
    // written. A new one for each case keeps the counts from adding up.
    JexTestLogCapture log({.filter = "all@ZelkaLocalRenderer", .category = "ZelkaLocalRenderer"});
    JexSharedVoidPtr renderer;
    if (ZelkaLocalRendererConstruct(&renderer, nullptr, 160, 90, c.path.c_str(),
                                    JexMemoryGetAllocator()) == nullptr) {
      JexSharedPtrDestruct(&fallback);
      JexUiUninitialize();
      GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine";
    }
    auto* r = static_cast<ZelkaLocalRenderer*>(renderer.object);
    JexSharedPtr font;
    // This hands out a reference of the caller's own, which is given back before the renderer is
    // destructed.
    ASSERT_NE(JexConferenceTilesGetLabelFont(r->tiles, &font), nullptr);
    const auto* used = static_cast<const JexFont*>(JexSharedPtrGet(&font));
    ASSERT_NE(used, nullptr) << c.path;
    if (c.family != nullptr) {
      EXPECT_STREQ(JexFontGetName(used), c.family);
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, std::string(c.line) + c.path), 1) << log.Dump();
    } else {
      // Pointers are compared, not family names: the labels must share the very same default font
      // object and not merely one that looks alike.
      EXPECT_EQ(used, JexSharedPtrGet(&fallback)) << c.path;
    }
    if (c.family == nullptr && c.line != nullptr) {
      // The opening bracket after the path is where the reason begins, so a line that names the
      // file without giving a reason does not count.
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, std::string(c.line) + c.path + " ("), 1)
          << log.Dump();
    }
    if (c.line == nullptr) {
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "font"), 0) << log.Dump();
    }
    JexSharedPtrDestruct(&font);
    JexSharedVoidPtrDestruct(&renderer);
  }
  JexSharedPtrDestruct(&fallback);
  JexUiUninitialize();
}

}  // namespace zelkalocalrendererwindow_test

// The endpoint's rendering model over virtual local renderers: the type
// rules, the selection of renderers, views and their texts.
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/ui/jexui.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/devices/zelkavideoframe.h"
#include "jex/zelkaclient/renderers/zelkavirtualrenderer.h"
#include "jex/video/common/jexvideoformat.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/common/devicekinds.h"

namespace zelkaendpointviews_test {

namespace {

// Checks the endpoint's rendering models: which renderer type is in use, which renderers are
// listed and selected, and which device a view shows. Two virtual renderers, "view-1" and
// "view-2", report their streams through hooks that become texts such as "+view-1 cam1", and a
// room handler keeps a second log of announced devices. A model, once in use, refuses the other
// models the tests ask for until its last renderer goes or it is hidden or unselected, and the
// type is then None again. Remote cameras are played by FakeCamera, whose operations are put in
// the device-kind table before a camera is built and taken out at the end of the test.
class ZelkaEndpointViewsTest;
// The hooks and the room handler capture nothing and reach the running test through this pointer
// without a null check, so it is set before they are installed.
ZelkaEndpointViewsTest* g_views = nullptr;

class ZelkaEndpointViewsTest : public ZelkaEndpointFixture {
 public:
  ZelkaEndpointViewsTest() : ZelkaEndpointFixture("zelkaendpointviews") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    g_views = this;
    // The fixed return value tells no streams apart; the log identifies a stream by its renderer
    // and device, and the remove hook ignores the number it is given.
    hooks_.onAddStream = [](const JexSharedVoidPtr* renderer, const JexSharedVoidPtr*,
                            const JexSharedVoidPtr* device, const JexSharedVoidPtr*,
                            void*) -> uint64_t {
      g_views->Shown(renderer, device, "+");
      return 1;
    };
    hooks_.onRemoveStream = [](const JexSharedVoidPtr* renderer, const JexSharedVoidPtr*,
                               const JexSharedVoidPtr* device, void*, uint64_t) {
      g_views->Shown(renderer, device, "-");
    };
    const char* const ids[2] = {"view-1", "view-2"};
    for (int i = 0; i < 2; ++i) {
      // The same text is passed twice, and it is the view id the tests use later. The renderer
      // gets the address of hooks_, so the hooks are filled in first and live in the fixture, not
      // in SetUp.
      ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderers_[i], ids[i], ids[i], &hooks_,
                                                   nullptr, nullptr, JexMemoryGetAllocator()),
                nullptr);
      // Marks the renderer as virtual explicitly; the endpoint's virtual model works with such
      // renderers.
      static_cast<ZelkaLocalRenderer*>(renderers_[i].object)->isVirtual = true;
    }
    // An int is enough for a room here: the handler looks at the device and not at the room.
    JexSharedVoidPtrConstruct(&room_, new int(0), JexMemoryGetAllocator(),
                              [](void* o, JexAllocator*) { delete static_cast<int*>(o); });
    ZelkaEndpointSetRoomDeviceHandler([](const JexSharedVoidPtr*, const JexSharedVoidPtr* device,
                                         bool remove) {
      ZelkaDevice* d = ZelkaDeviceOf_(device, "test");
      g_views->Notify([&] {
        g_views->told_.push_back(std::string(remove ? "remove " : "add ") +
                                 ZelkaDeviceTypeToString(d->type));
      });
    });
    JexWeakVoidPtr weak;
    JexWeakVoidPtrConstructFromShared(&weak, &room_);
    ZelkaEndpointOnRoomAdded(e_, &weak);
    JexWeakVoidPtrDestruct(&weak);
  }
  // The room handler is removed first, so teardown adds nothing to the room log. g_views is
  // cleared last because renderers and endpoint can still take streams down until then, and the
  // remove hook goes through it.
  void TearDown() override {
    ZelkaEndpointSetRoomDeviceHandler(nullptr);
    JexSharedVoidPtrDestruct(&room_);
    for (JexSharedVoidPtr& r : renderers_) JexSharedVoidPtrDestruct(&r);
    ZelkaEndpointFixture::TearDown();
    g_views = nullptr;
  }
  // Builds for example "-view-2 cam1" from the renderer's id and the device's name. The text is
  // made before Notify is entered, so only the append happens inside it.
  void Shown(const JexSharedVoidPtr* renderer, const JexSharedVoidPtr* device, const char* sign) {
    auto* r = static_cast<ZelkaLocalRenderer*>(renderer->object);
    auto* d = static_cast<ZelkaDevice*>(device->object);
    std::string text = std::string(sign) + ZelkaLocalRendererGetId(r) + " " +
                       JexStringGetCStr(ZelkaDeviceGetName(d));
    Notify([&] { shown_.push_back(text); });
  }
  // Returns the stream log and empties it in one step, so the next comparison starts afresh.
  std::vector<std::string> TakeShown() {
    std::vector<std::string> out;
    Notify([&] { out.swap(shown_); });
    return out;
  }
  // The same for the room log. A call that ignores the result discards what was told so far.
  std::vector<std::string> Told() {
    std::vector<std::string> out;
    Notify([&] { out.swap(told_); });
    return out;
  }
  // Takes the list by address, so a caller can name a member of the endpoint without holding the
  // lock; its bounds are read under rendererLock, which is used for the listed and the selected
  // renderers alike.
  size_t Count(JexVector<JexSharedPtr>* list) {
    JexCriticalSectionEnter(&e_->energy.rendererLock);
    size_t n = (size_t)(list->end - list->begin);
    JexCriticalSectionLeave(&e_->energy.rendererLock);
    return n;
  }

  // Borrowed from endpoint_. A test that destructs the endpoint itself must set this to null as
  // well.
  ZelkaEndpoint* e_ = nullptr;
  ZelkaLocalRendererVirtualHooks hooks_ = {};
  JexSharedVoidPtr renderers_[2] = {};
  JexSharedVoidPtr room_ = {};
  // Room events and stream events are kept in two logs, so the tests do not check the order
  // between the two kinds.
  std::vector<std::string> told_;
  std::vector<std::string> shown_;
};

using Strings = std::vector<std::string>;

TEST_F(ZelkaEndpointViewsTest, TextsOfStylesAndTypes) {
  // A value without a text of its own, here 9, falls back to "Default".
  const std::pair<int32_t, const char*> styles[] = {
      {0, "Default"},   {1, "Tiles"},       {2, "Tiles-RemoteCameraControlV2"},
      {3, "NGR-Grid"},  {4, "NGR-Speaker"}, {9, "Default"}};
  for (const auto& s : styles) EXPECT_STREQ(ZelkaEndpointViewStyleToString(s.first), s.second);
  // Several values give the None text: None itself, the unknown -1 and also Standalone. A log line
  // that says None therefore does not prove that the type was None.
  const std::pair<int32_t, const char*> types[] = {
      {ZELKA_ENDPOINTRENDERERTYPE_Composite, "ZELKA_ENDPOINTRENDERERTYPE_Composite"},
      {ZELKA_ENDPOINTRENDERERTYPE_Standalone, "ZELKA_ENDPOINTRENDERERTYPE_None"},
      {ZELKA_ENDPOINTRENDERERTYPE_Custom, "ZELKA_ENDPOINTRENDERERTYPE_Custom"},
      {ZELKA_ENDPOINTRENDERERTYPE_RawFrames, "ZELKA_ENDPOINTRENDERERTYPE_RawFrames"},
      {ZELKA_ENDPOINTRENDERERTYPE_Virtual, "ZELKA_ENDPOINTRENDERERTYPE_Virtual"},
      {ZELKA_ENDPOINTRENDERERTYPE_None, "ZELKA_ENDPOINTRENDERERTYPE_None"},
      {-1, "ZELKA_ENDPOINTRENDERERTYPE_None"}};
  for (const auto& t : types) EXPECT_STREQ(ZelkaEndpointRendererTypeToString(t.first), t.second);
}

// The first part sets the type directly and lists no renderer, so the rule is tested on the type
// in use alone. The later parts list renderers and follow the type as they go.
TEST_F(ZelkaEndpointViewsTest, ModelRulesInTheVirtualAndRawFramesModels) {
  struct Case {
    int32_t inUse, asked;
    bool allowed;
  };
  // From None the Virtual model may begin; a model allows its own type again; another type is
  // refused while it is in use.
  const Case cases[] = {
      {ZELKA_ENDPOINTRENDERERTYPE_None, ZELKA_ENDPOINTRENDERERTYPE_Virtual, true},
      {ZELKA_ENDPOINTRENDERERTYPE_Virtual, ZELKA_ENDPOINTRENDERERTYPE_Virtual, true},
      {ZELKA_ENDPOINTRENDERERTYPE_Virtual, ZELKA_ENDPOINTRENDERERTYPE_Composite, false},
      {ZELKA_ENDPOINTRENDERERTYPE_RawFrames, ZELKA_ENDPOINTRENDERERTYPE_RawFrames, true},
      {ZELKA_ENDPOINTRENDERERTYPE_RawFrames, ZELKA_ENDPOINTRENDERERTYPE_Custom, false},
      {ZELKA_ENDPOINTRENDERERTYPE_Custom, ZELKA_ENDPOINTRENDERERTYPE_Composite, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.inUse) + " asked " + std::to_string(c.asked));
    ZelkaEndpointSetRendererType_(e_, c.inUse);
    // A fresh capture per row, so exactly one warning per refusal can be expected.
    JexTestLogCapture log("warning@ZelkaEndpoint");
    EXPECT_EQ(ZelkaEndpointIsRendererTypeAllowed(e_, c.asked), c.allowed);
    if (!c.allowed) {
      std::string text = std::string("Renderer type ") + ZelkaEndpointRendererTypeToString(c.asked) +
                         " is not allowed, " + ZelkaEndpointRendererTypeToString(c.inUse) +
                         " in use.";
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, text), 1) << log.Dump();
    }
  }

  // The Virtual model: the selected virtual renderer serves a view-less
  // search; hiding ends the model.
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_Virtual);
  ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e_, &renderers_[0], false));
  ASSERT_TRUE(ZelkaEndpointLocalRendererSelectAdvanced(e_, &renderers_[0]));
  // A second selection of the same renderer succeeds and leaves one entry in the selected list,
  // but it is announced to the room again: hence two "add" entries below.
  ASSERT_TRUE(ZelkaEndpointLocalRendererSelectAdvanced(e_, &renderers_[0]));
  EXPECT_EQ(Count(&e_->energy.selectedRenderers), 1u);
  EXPECT_TRUE(static_cast<ZelkaLocalRenderer*>(renderers_[0].object)->selected.load());
  EXPECT_EQ(Told(), (Strings{"add LocalRenderer", "add LocalRenderer"}));
  // Each search constructs this handle, also when it returns false, so each one is followed by a
  // destruct before the handle is used again.
  JexSharedVoidPtr found;
  ASSERT_TRUE(ZelkaEndpointFindRendererForView(e_, nullptr, &found));
  EXPECT_EQ(found.object, renderers_[0].object);
  JexSharedVoidPtrDestruct(&found);
  // A search by name uses the renderer's id; "view-9" is the id of none, so that search fails.
  EXPECT_TRUE(ZelkaEndpointFindRendererForView(e_, "view-1", &found));
  JexSharedVoidPtrDestruct(&found);
  EXPECT_FALSE(ZelkaEndpointFindRendererForView(e_, "view-9", &found));
  JexSharedVoidPtrDestruct(&found);
  // Null names no view and so addresses the model's own renderer; the type returns to None.
  EXPECT_TRUE(ZelkaEndpointHideView(e_, nullptr));
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_None);
  // The same search without a view succeeded a moment ago: it depends on the Virtual model being
  // in use.
  EXPECT_FALSE(ZelkaEndpointFindRendererForView(e_, nullptr, &found));
  JexSharedVoidPtrDestruct(&found);
  ASSERT_TRUE(ZelkaEndpointLocalRendererUnselectAdvanced(e_, &renderers_[0]));
  EXPECT_EQ(Count(&e_->energy.selectedRenderers), 0u);
  EXPECT_FALSE(static_cast<ZelkaLocalRenderer*>(renderers_[0].object)->selected.load());
  // One removal, although the repeated selection had been announced twice.
  EXPECT_EQ(Told(), Strings{"remove LocalRenderer"});
  // Takes the renderer off the list, so the next part starts with an empty one and its removals
  // can be counted.
  ZelkaEndpointRemoveRenderer(e_, &renderers_[0]);

  // The RawFrames model lasts while one of its renderers is listed.
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_RawFrames);
  for (JexSharedVoidPtr& r : renderers_) ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e_, &r, false));
  struct Removal {
    int index;
    int32_t type;
  };
  // Removing the first renderer leaves one listed and the type unchanged; removing the second
  // empties the list and the type falls back to None.
  for (const Removal& step : {Removal{0, ZELKA_ENDPOINTRENDERERTYPE_RawFrames},
                              Removal{1, ZELKA_ENDPOINTRENDERERTYPE_None}}) {
    ZelkaEndpointRemoveRenderer(e_, &renderers_[step.index]);
    EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), step.type);
  }
  EXPECT_EQ(Count(&e_->energy.renderers), 0u);
  // No remote camera is shown in a view: there is no medium window size.
  EXPECT_EQ(ZelkaEndpointGetMediumWindowSize(e_, 640 * 360), 0u);
  // A pixel count of zero gives zero as well.
  EXPECT_EQ(ZelkaEndpointGetMediumWindowSize(e_, 0), 0u);
}

// Covers the end of the Custom model without any device shown, so what counts is the list of
// renderers.
TEST_F(ZelkaEndpointViewsTest, HidingACustomViewRemovesItsRendererAndTheLastEndsTheModel) {
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_Custom);
  for (JexSharedVoidPtr& r : renderers_) ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e_, &r, false));
  // Hiding a view that does not exist returns true and changes nothing. After "view-1" the other
  // renderer is still listed and the model stays; after "view-2" the list is empty and the model
  // ends.
  const std::pair<const char*, int32_t> steps[] = {
      {"view-9", ZELKA_ENDPOINTRENDERERTYPE_Custom},  // no such view
      {"view-1", ZELKA_ENDPOINTRENDERERTYPE_Custom},
      {"view-2", ZELKA_ENDPOINTRENDERERTYPE_None},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.first);
    EXPECT_TRUE(ZelkaEndpointHideView(e_, step.first));
    EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), step.second);
  }
  EXPECT_EQ(Count(&e_->energy.renderers), 0u);
}

// A remote camera as the renderer sees it: added to a renderer, it is one
// stream there (its frames come through that stream); removed, none.
struct FakeCamera {
  // The object handle points back at this struct with a deleter that does nothing: the camera
  // lives on the test's stack, so no handle may be used after it is gone. The id is made before
  // the device because the operations of this kind return it.
  explicit FakeCamera(const char* name) {
    JexStringConstructCStr(&id, name, JexMemoryGetAllocator());
    JexSharedVoidPtrConstruct(&object, this, JexMemoryGetAllocator(), [](void*, JexAllocator*) {});
    ZelkaDeviceConstructFromRemoteCamera(&device, &object, JexMemoryGetAllocator());
  }
  // Releases in reverse order: the streams first, as they were built from the device, then the
  // device, then the object it wraps.
  ~FakeCamera() {
    for (auto& s : streams) JexSharedVoidPtrDestruct(&s.second);
    JexSharedVoidPtrDestruct(&device);
    JexSharedVoidPtrDestruct(&object);
    JexStringDestruct(&id);
  }
  // Returns the first stream in the map, which is enough for a camera shown on one renderer, or
  // null when it is shown on none.
  ZelkaLocalRendererStream* Stream() {
    return streams.empty() ? nullptr
                           : static_cast<ZelkaLocalRendererStream*>(streams.begin()->second.object);
  }
  // Also serves as the name, so it is what appears in the stream log.
  JexString id;
  // object is what a test hands to the endpoint; device is the general wrapper around it that
  // streams are built with.
  JexSharedVoidPtr object, device;
  // Keyed by the address of the renderer's object. A camera has at most one stream per renderer
  // but may be on two renderers at once, as it is during a swap. Each entry owns a reference.
  std::map<const void*, JexSharedVoidPtr> streams;  // by renderer
};
// The functions ignore their argument, so it does not matter that the participant handle below
// points at a camera.
const ZelkaRemoteParticipantOps kPerson = {
    .getName = [](void*) { return "Alice"; },
    .getId = [](void*) { return "id-alice"; },
    .getApplicationType = [](void*) { return 0; },
};
// Filled by a lambda that runs once at start-up. The row begins zeroed, so operations not set here
// stay null, and the endpoint paths used by these tests must do without them.
const ZelkaDeviceKindOps kFakeCamera = [] {
  ZelkaDeviceKindOps row = {};
  row.getId = [](void* o) -> const JexString* { return &static_cast<FakeCamera*>(o)->id; };
  row.getName = row.getId;
  row.addToLocalRenderer = [](void* o, const JexSharedVoidPtr* renderer, int32_t) {
    auto* c = static_cast<FakeCamera*>(o);
    // A second add to the same renderer is refused, which keeps the map at one stream per
    // renderer.
    if (c->streams.count(renderer->object) != 0) return false;
    ZelkaRemoteParticipantLink link;
    // The participant handle points at the camera itself, with an empty deleter. It is needed
    // while the stream is being built and is released right after.
    JexSharedVoidPtrConstruct(&link.participant, c, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    link.operations = &kPerson;
    JexSharedVoidPtr stream;
    bool ok = ZelkaLocalRendererStreamConstruct(&stream, renderer, &link, &c->device,
                                                ZELKA_LOCALRENDERERSTREAM_ON, nullptr, nullptr,
                                                JexMemoryGetAllocator()) != nullptr &&
              ZelkaLocalRendererAddStream(static_cast<ZelkaLocalRenderer*>(renderer->object),
                                          &stream);
    JexSharedVoidPtrDestruct(&link.participant);
    // On success the local reference moves into the map: no copy is made and the local is not
    // destructed. Otherwise it is released here, and the map stays as it was.
    if (ok)
      c->streams[renderer->object] = stream;
    else
      JexSharedVoidPtrDestruct(&stream);
    return ok;
  };
  // Returns false if the camera is not on that renderer. The stream is taken off while the map
  // still holds a reference; then the reference is released, and the entry is erased last because
  // it is the storage of that reference.
  row.removeFromLocalRenderer = [](void* o, const JexSharedVoidPtr* renderer) {
    auto* c = static_cast<FakeCamera*>(o);
    auto it = c->streams.find(renderer->object);
    if (it == c->streams.end()) return false;
    ZelkaLocalRendererRemoveStream(static_cast<ZelkaLocalRenderer*>(renderer->object),
                                   &it->second);
    JexSharedVoidPtrDestruct(&it->second);
    c->streams.erase(it);
    return true;
  };
  // Passes on the size and the interval; the two int32_t arguments are ignored. A camera that is
  // not on the renderer returns false.
  row.setPositionInLocalRenderer = [](void* o, const JexSharedVoidPtr* renderer, int32_t,
                                      int32_t, uint32_t width, uint32_t height,
                                      JexTime interval) {
    auto* c = static_cast<FakeCamera*>(o);
    auto it = c->streams.find(renderer->object);
    if (it == c->streams.end()) return false;
    ZelkaLocalRendererStreamSetStaticPosition(
        static_cast<ZelkaLocalRendererStream*>(it->second.object), width, height, interval, 1);
    return true;
  };
  return row;
}();

// One long sequence: the later expectations depend on which camera the earlier steps left in which
// view. After the replacement, "view-1" shows cam2 and "view-2" shows cam1; the swap turns that
// round.
TEST_F(ZelkaEndpointViewsTest, CustomViewsShowOneDeviceEachReplaceSwapAndHide) {
  JexTestReplaceDeviceKind(ZELKA_DEVICETYPE_RemoteCamera, &kFakeCamera);
  // Built after the device kind has been replaced, so that the wrapper made in the constructor
  // already works with the fake operations.
  FakeCamera one("cam1"), two("cam2");
  JexSharedVoidPtr* cam1 = &one.object;
  JexSharedVoidPtr* cam2 = &two.object;
  // The views are the virtual renderers' ids; they are known to the endpoint.
  for (JexSharedVoidPtr& r : renderers_) ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e_, &r, false));

  // Without a camera the assignment fails.
  EXPECT_FALSE(ZelkaEndpointAssignViewToRemoteCamera(e_, "view-1", nullptr, false, false));
  ASSERT_TRUE(ZelkaEndpointAssignViewToRemoteCamera(e_, "view-1", cam1, false, false));
  // The first successful assignment starts the Custom model.
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_Custom);
  EXPECT_EQ(TakeShown(), Strings{"+view-1 cam1"});
  // A second device replaces the first in the same renderer.
  ASSERT_TRUE(ZelkaEndpointAssignViewToRemoteCamera(e_, "view-1", cam2, false, false));
  // In a replacement the old camera leaves before the new one comes, the opposite of the swap
  // further down.
  EXPECT_EQ(TakeShown(), (Strings{"-view-1 cam1", "+view-1 cam2"}));
  // The assignment found the listed renderer by its id and made no new one.
  EXPECT_EQ(Count(&e_->energy.renderers), 2u);
  ASSERT_TRUE(ZelkaEndpointAssignViewToRemoteCamera(e_, "view-2", cam1, true, false));
  EXPECT_EQ(TakeShown(), Strings{"+view-2 cam1"});

  {
    // Other models are refused while custom views exist.
    JexTestLogCapture log("warning@ZelkaEndpoint");
    // An arbitrary number is enough: the model check refuses first, as the log shows, and no
    // window has to exist.
    uint64_t window = 0x1234;
    EXPECT_FALSE(ZelkaEndpointAssignViewToCompositeRenderer(e_, &window, 0, 4));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                        "Renderer type ZELKA_ENDPOINTRENDERERTYPE_Composite is not allowed, "
                        "ZELKA_ENDPOINTRENDERERTYPE_Custom in use."),
              1)
        << log.Dump();
    EXPECT_FALSE(ZelkaEndpointCreateRendererMultiScreen(e_));
    // The refused type reads None here, a text that ZelkaEndpointRendererTypeToString also returns
    // for Standalone.
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                        "Renderer type ZELKA_ENDPOINTRENDERERTYPE_None is not allowed, "
                        "ZELKA_ENDPOINTRENDERERTYPE_Custom in use."),
              1)
        << log.Dump();
    EXPECT_FALSE(ZelkaEndpointSelectVirtualRenderer(e_, &renderers_[0]));
  }

  // The swap shows each device in the other view first.
  ASSERT_TRUE(ZelkaEndpointSwapStreamsBetweenViews(e_, "view-1", "view-2"));
  // Both additions come before both removals, so for a moment each camera is on both renderers and
  // neither drops out of view entirely.
  EXPECT_EQ(TakeShown(),
            (Strings{"+view-1 cam1", "+view-2 cam2", "-view-1 cam2", "-view-2 cam1"}));
  // If one of the two views is unknown, the swap is refused.
  EXPECT_FALSE(ZelkaEndpointSwapStreamsBetweenViews(e_, "view-1", "view-9"));

  // Display operations: true without a renderer; the options are not.
  EXPECT_TRUE(ZelkaEndpointShowViewAtPoints(e_, "view-9", 0, 0, 10, 10));
  EXPECT_TRUE(ZelkaEndpointShowViewLabel(e_, "view-9", true));
  JexString options;
  // Constructed before the calls because the getter writes into an existing string; it is released
  // even though both calls fail.
  JexStringConstructDefault(&options, JexMemoryGetAllocator());
  EXPECT_FALSE(ZelkaEndpointSetRendererOptionsForViewId(e_, "view-9", "{}"));
  EXPECT_FALSE(ZelkaEndpointGetRendererOptionsForViewId(e_, "view-9", &options));
  // A virtual renderer has no tiles and no options.
  EXPECT_FALSE(ZelkaEndpointGetRendererOptionsForViewId(e_, "view-1", &options));
  JexStringDestruct(&options);
  // maxCropping needs the composite model; unknown names are refused.
  EXPECT_FALSE(ZelkaEndpointApplyNumericOption(e_, "maxCropping"));
  EXPECT_FALSE(ZelkaEndpointApplyNumericOption(e_, "noSuchOption"));
  // This option is accepted in the Custom model too, unlike "maxCropping".
  EXPECT_TRUE(ZelkaEndpointApplyNumericOption(e_, "numPreferred"));

  // Hiding one view keeps the model; hiding the last ends it. The devices
  // leave their renderers.
  EXPECT_TRUE(ZelkaEndpointHideView(e_, "view-1"));
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_Custom);
  EXPECT_TRUE(ZelkaEndpointHideView(e_, "view-2"));
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_None);
  // The views end with the cameras the swap gave them: cam1 leaves "view-1" and cam2 leaves
  // "view-2".
  EXPECT_EQ(TakeShown(), (Strings{"-view-1 cam1", "-view-2 cam2"}));
  JexSharedVoidPtr held;
  // The renderer object itself lives on in the fixture, so it is asked directly: after the hide it
  // must not hold a device any more.
  EXPECT_FALSE(ZelkaLocalRendererGetCustomLayoutDevice_(
      static_cast<ZelkaLocalRenderer*>(renderers_[0].object), &held));
  // The table of device kinds is shared by the whole process, so later tests need the previous
  // entry back.
  JexTestRestoreDeviceKind(ZELKA_DEVICETYPE_RemoteCamera);
}

TEST_F(ZelkaEndpointViewsTest, TheVirtualRendererIsSelectedAndUnselected) {
  // Null means unselect. With nothing selected there is nothing to undo and the result is false;
  // after a selection the same call returns true.
  EXPECT_FALSE(ZelkaEndpointSelectVirtualRenderer(e_, nullptr));  // none selected
  {
    // A handle of another object (here the endpoint's own) is refused,
    // never read as a renderer.
    EXPECT_FALSE(ZelkaEndpointSelectVirtualRenderer(e_, &endpoint_));
    // The refusal happens before any state changes: the type and the selected list are as they
    // were.
    EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_None);
    EXPECT_EQ(Count(&e_->energy.selectedRenderers), 0u);
  }
  ASSERT_TRUE(ZelkaEndpointSelectVirtualRenderer(e_, &renderers_[0]));
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_Virtual);
  // The renderer was not listed beforehand; selecting it was enough to list it, select it and
  // start the model.
  EXPECT_EQ(Count(&e_->energy.selectedRenderers), 1u);
  EXPECT_EQ(Told(), Strings{"add LocalRenderer"});
  // Custom views are refused in the Virtual model.
  ASSERT_TRUE(ZelkaEndpointCreateVirtualVideoSource(e_, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera, "c",
                                                    "c"));
  // The source is a valid one, so the refusal is due to the model in use.
  EXPECT_FALSE(ZelkaEndpointAssignViewToVirtualVideoSource(e_, "view-2",
                                                           &e_->virtualSources.video.items[0],
                                                           false, false));
  ASSERT_TRUE(ZelkaEndpointSelectVirtualRenderer(e_, nullptr));
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_None);
  EXPECT_EQ(Count(&e_->energy.selectedRenderers), 0u);
  // Unselecting also takes the renderer off the list, so no call of ZelkaEndpointRemoveRenderer is
  // needed.
  EXPECT_EQ(Count(&e_->energy.renderers), 0u);
  EXPECT_EQ(Told(), Strings{"remove LocalRenderer"});
}

// A composite view in a window of the virtual window layer, drawn with EGL.
TEST_F(ZelkaEndpointViewsTest, TheApplicationsVirtualRendererIsShownThroughItsLocalRenderer) {
  // The application's renderer (not a local renderer's handle) is
  // selected: its own local renderer becomes the endpoint's, and the
  // renderer learns the endpoint.
  JexSharedVoidPtr application;
  ASSERT_NE(ZelkaVirtualRendererConstruct(&application, "vr-app", "Application",
                                          JexMemoryGetAllocator()),
            nullptr);
  ZelkaVirtualRenderer* vr = ZelkaVirtualRendererGet(&application, "test");
  // A borrowed handle that belongs to the application's renderer; it is not destructed here and
  // must not be used after application is released.
  const JexSharedVoidPtr* local = ZelkaVirtualRendererGetLocalRendererHandle_(vr);
  ASSERT_NE(local, nullptr);
  ASSERT_TRUE(ZelkaLocalRendererIsVirtual(ZelkaLocalRendererGet(local, "test")));
  ASSERT_TRUE(ZelkaEndpointSelectVirtualRenderer(e_, &application));
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_Virtual);
  ASSERT_EQ(Count(&e_->energy.selectedRenderers), 1u);
  // The selected list holds the inner local renderer, not the handle the application passed in.
  EXPECT_EQ(e_->energy.selectedRenderers.begin->object, local->object);
  JexSharedVoidPtr endpoint;
  // The renderer refers to the endpoint weakly, so a shared handle has to be made before the
  // object can be compared. It is released straight away, so that the test does not prolong the
  // endpoint's life.
  ASSERT_NE(JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &vr->endpoint), nullptr);
  EXPECT_EQ(endpoint.object, endpoint_.object);
  JexSharedVoidPtrDestruct(&endpoint);
  EXPECT_EQ(Told(), Strings{"add LocalRenderer"});
  {
    // The local renderer's events reach the application's renderer; levels
    // of a participant it does not know are logged once, not per level.
    JexTestLogCapture log("warning@ZelkaClient");
    // Fifty levels for the same unknown participant must give one warning, not fifty.
    for (int i = 0; i < 50; ++i)
      ZelkaLocalRendererSetAudioLevel(ZelkaLocalRendererGet(local, "test"), "nobody", -20, false);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Fail to find participant in renderer nobody"), 1)
        << log.Dump();
  }
  ASSERT_TRUE(ZelkaEndpointSelectVirtualRenderer(e_, nullptr));
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_None);
  EXPECT_EQ(Count(&e_->energy.selectedRenderers), 0u);
  EXPECT_EQ(Told(), Strings{"remove LocalRenderer"});
  // Released after it was unselected, when the endpoint no longer lists its local renderer.
  JexSharedVoidPtrDestruct(&application);
}

TEST_F(ZelkaEndpointViewsTest, CompositeViewInAWindowIsPlacedAndHidden) {
  // Both ways out of this test, the skip and the normal end, undo this call.
  ASSERT_TRUE(JexUiInitialize());
  uint64_t window = 0x4a0001;  // the application's window
  // Style 3 is refused for a composite view, although it has a text of its own.
  EXPECT_FALSE(ZelkaEndpointAssignViewToCompositeRenderer(e_, &window, 3, 4));  // NGR-Grid
  // A window of zero and a null pointer both succeed without creating a renderer, as the count
  // below shows.
  uint64_t none = 0;
  EXPECT_TRUE(ZelkaEndpointAssignViewToCompositeRenderer(e_, &none, 0, 4));
  EXPECT_TRUE(ZelkaEndpointAssignViewToCompositeRenderer(e_, nullptr, 0, 4));
  EXPECT_EQ(Count(&e_->energy.renderers), 0u);
  // The first call that really draws needs an OpenGL context. GTEST_SKIP returns from the test, so
  // the UI layer is shut down before it.
  if (!ZelkaEndpointAssignViewToCompositeRenderer(e_, &window, 1, 4)) {
    JexUiUninitialize();
    GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine";
  }
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_Composite);
  // Assigning the view also selects its new renderer and announces it to the room; no separate
  // select call is made.
  EXPECT_EQ(Count(&e_->energy.selectedRenderers), 1u);
  EXPECT_EQ(Told(), Strings{"add LocalRenderer"});
  JexSharedVoidPtr renderer;
  // A composite view is named by a pointer to its window value, so the pointer is cast where the
  // function takes a view name.
  ASSERT_TRUE(ZelkaEndpointFindRendererForView(e_, reinterpret_cast<const char*>(&window),
                                               &renderer));
  // Borrowed from the renderer handle, which keeps the object alive until it is destructed below.
  auto* r = static_cast<ZelkaLocalRenderer*>(renderer.object);
  EXPECT_FALSE(ZelkaLocalRendererIsVirtual(r));
  EXPECT_FLOAT_EQ(ZelkaLocalRendererGetScaleFactor(r), 1.0f);
  // Pixels at scale 1 pass unchanged.
  EXPECT_TRUE(ZelkaEndpointShowViewAt(e_, &window, 3, 5, 321, 181));
  // The sizes are odd, so rounding to even numbers or a scale other than 1 would show.
  EXPECT_EQ(r->width.load(), 321u);
  EXPECT_EQ(r->height.load(), 181u);
  // The same view again keeps the renderer; the options reach it.
  EXPECT_TRUE(ZelkaEndpointAssignViewToCompositeRenderer(e_, &window, 2, 6));
  // Style and number changed from 1 and 4 to 2 and 6, yet no second renderer was made.
  EXPECT_EQ(Count(&e_->energy.renderers), 1u);
  // Style 2 is the one whose text is "Tiles-RemoteCameraControlV2"; the changed style reached the
  // renderer that already existed.
  EXPECT_TRUE(ZelkaLocalRendererIsExpandedCameraControlEnabled(r));
  // Discards earlier room events, so the last check sees just what hiding the view causes.
  Told();
  EXPECT_TRUE(ZelkaEndpointSetRendererOptionsForViewId(e_, &window, "{\"EnablePreviewMirroring\":true}"));
  JexString options;
  JexStringConstructDefault(&options, JexMemoryGetAllocator());
  EXPECT_TRUE(ZelkaEndpointGetRendererOptionsForViewId(e_, &window, &options));
  // Searched for and not compared as a whole, since the returned text may hold other options too.
  EXPECT_NE(std::string(JexStringGetCStr(&options)).find("\"EnablePreviewMirroring\":true"), std::string::npos)
      << JexStringGetCStr(&options);
  JexStringDestruct(&options);
  // Custom views are refused; the swap is a custom-model operation.
  EXPECT_FALSE(ZelkaEndpointSwapStreamsBetweenViews(e_, &window, &window));
  // The test gives up its own reference before hiding the view, so r must not be used from here
  // on.
  JexSharedVoidPtrDestruct(&renderer);
  EXPECT_TRUE(ZelkaEndpointHideView(e_, reinterpret_cast<const char*>(&window)));
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_None);
  EXPECT_EQ(Count(&e_->energy.renderers), 0u);
  EXPECT_EQ(Told(), Strings{"remove LocalRenderer"});
  JexUiUninitialize();
}

// The two pointers serve to compare identity and hold no references; the name and width are
// copied, as the frame is gone after the callback.
struct Delivered {
  const void* endpoint;
  const void* camera;
  std::string participant;
  uint32_t width;
};
// Global because the listener captures nothing. It is filled without a lock: the frames are
// delivered on the test's own thread, and the size is checked directly afterwards.
std::vector<Delivered> g_frames;

// Follows a frame from the camera's stream through the renderer to the listener, first in the
// RawFrames model and then with the Virtual model in use, and ends by destroying the endpoint
// while the listener is still registered.
TEST_F(ZelkaEndpointViewsTest, RawFramesOfARemoteCameraReachTheApplication) {
  JexTestReplaceDeviceKind(ZELKA_DEVICETYPE_RemoteCamera, &kFakeCamera);
  FakeCamera camera("remote-cam");
  JexSharedVoidPtr& object = camera.object;
  g_frames.clear();
  // A frame handle without an object is recorded with width 0 instead of being read.
  auto onFrame = [](const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* device,
                    const JexSharedVoidPtr* participant, const JexSharedVoidPtr* frame) {
    const auto* f = static_cast<const ZelkaVideoFrame*>(frame->object);
    g_frames.push_back({endpoint->object, device->object,
                        kPerson.getName(participant->object), f != nullptr ? f->width : 0u});
  };
  // Twice: the second registration reuses the renderer.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(ZelkaEndpointRegisterRemoteCameraFrameListener(e_, &object, onFrame, 640, 360,
                                                               33333333));
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_RawFrames);
  // Two registrations for the same camera, one renderer.
  EXPECT_EQ(Count(&e_->energy.renderers), 1u);
  // Builds an I420 frame half as high as it is wide, 64 by 32 for the first call, and puts it into
  // the camera's stream as if it had been received. It needs the camera to be on a renderer;
  // otherwise Stream returns null and the assertion fails.
  auto deliver = [&](int width) {
    JexVideoFrame frame;
    ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), width,
                                                    width / 2, nullptr, 0, nullptr,
                                                    JexMemoryGetAllocator(),
                                                    JexMemoryGetAllocator()),
              nullptr);
    ASSERT_NE(camera.Stream(), nullptr);
    ZelkaLocalRendererStreamDeliverFrame(camera.Stream(), &frame);
    JexVideoFrameDestruct(&frame);
  };
  // Different widths make the order visible: 64 must arrive first, then 32.
  deliver(64);
  deliver(32);
  ASSERT_EQ(g_frames.size(), 2u);
  EXPECT_EQ(g_frames[0].endpoint, endpoint_.object);
  // The listener is given the camera object itself and not the device wrapper built around it.
  EXPECT_EQ(g_frames[0].camera, &camera);
  EXPECT_EQ(g_frames[0].participant, "Alice");
  EXPECT_EQ(g_frames[0].width, 64u);
  EXPECT_EQ(g_frames[1].width, 32u);

  // Views are refused in the RawFrames model; the last listener ends it.
  uint64_t window = 0x77;
  EXPECT_FALSE(ZelkaEndpointAssignViewToCompositeRenderer(e_, &window, 0, 4));
  // One call ends what two registrations set up, so registrations are not counted; a second call
  // finds nothing and returns false.
  ASSERT_TRUE(ZelkaEndpointUnregisterRemoteCameraFrameListener(e_, &object));
  EXPECT_FALSE(ZelkaEndpointUnregisterRemoteCameraFrameListener(e_, &object));
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_None);
  EXPECT_EQ(Count(&e_->energy.renderers), 0u);
  EXPECT_TRUE(camera.streams.empty());  // taken off the renderer

  // Under the Virtual model a listener delivers and leaves the model alone,
  // so the virtual renderer can still be unselected.
  ASSERT_TRUE(ZelkaEndpointSelectVirtualRenderer(e_, &renderers_[0]));
  ASSERT_TRUE(ZelkaEndpointRegisterRemoteCameraFrameListener(e_, &object, onFrame, 640, 360,
                                                             33333333));
  // The listener did not switch the type to RawFrames, since another model was already in use.
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_Virtual);
  deliver(16);
  // Two frames from the first part and this one.
  EXPECT_EQ(g_frames.size(), 3u);
  // The unselect works while the listener is still registered.
  EXPECT_TRUE(ZelkaEndpointSelectVirtualRenderer(e_, nullptr));
  // The endpoint goes with the listener registered: the renderer holds it
  // weakly and lets its device go (no cycle is left for the leak check).
  JexSharedVoidPtrDestruct(&endpoint_);
  // The base fixture destructs this handle again in TearDown, so it is put back into a valid empty
  // state.
  JexSharedVoidPtrConstructDefault(&endpoint_);
  // The endpoint is gone; null keeps the borrowed pointer from dangling.
  e_ = nullptr;
  // Ending the endpoint took the camera off its renderer, although the listener was never
  // unregistered.
  EXPECT_TRUE(camera.streams.empty());
  JexTestRestoreDeviceKind(ZELKA_DEVICETYPE_RemoteCamera);
}

// The local renderer family: a registration replays what is listed; a
// view's renderer is told as it comes, is selected and goes; a custom
// view's hidden renderer is never told; after unregistering nothing is.
Strings g_rendererEvents;
// The endpoint that callbacks must name; set before the registration, because that already calls
// back.
void* g_rendererEndpoint = nullptr;

// Common end of the three callbacks: checks which endpoint is calling and records for example
// "added view-2".
void OnRendererEvent(const char* what, const JexSharedVoidPtr* endpoint,
                     const JexSharedVoidPtr* renderer) {
  EXPECT_EQ(endpoint->object, g_rendererEndpoint);
  g_rendererEvents.push_back(std::string(what) + " " +
                             ZelkaLocalRendererGetId(
                                 static_cast<ZelkaLocalRenderer*>(renderer->object)));
}

// The events arrive during the calls that cause them, so the list is compared directly, without
// waiting.
TEST_F(ZelkaEndpointViewsTest, TheLocalRendererFamilyHearsViewRenderersComeAndGo) {
  g_rendererEvents.clear();
  g_rendererEndpoint = endpoint_.object;
  // A local table that stays in scope beyond the unregister call below, so it is valid for as long
  // as callbacks may come.
  const ZelkaEndpointLocalRendererCallbacks callbacks = {
      .onAdded = [](const JexSharedVoidPtr* e,
                    const JexSharedVoidPtr* r) { OnRendererEvent("added", e, r); },
      .onRemoved = [](const JexSharedVoidPtr* e,
                      const JexSharedVoidPtr* r) { OnRendererEvent("removed", e, r); },
      .onSelected = [](const JexSharedVoidPtr* e,
                       const JexSharedVoidPtr* r) { OnRendererEvent("selected", e, r); },
  };
  // Listed before the registration: replayed once, in list order.
  ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e_, &renderers_[1], false));
  ASSERT_TRUE(ZelkaEndpointRegisterLocalRendererEventListener(e_, &callbacks));
  // The renderer listed before the registration is reported by the registration itself.
  EXPECT_EQ(g_rendererEvents, Strings{"added view-2"});
  g_rendererEvents.clear();
  // Listed again: no second Added.
  ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e_, &renderers_[1], true));
  EXPECT_TRUE(g_rendererEvents.empty());
  ZelkaEndpointRemoveRenderer(e_, &renderers_[1]);
  EXPECT_EQ(g_rendererEvents, Strings{"removed view-2"});
  g_rendererEvents.clear();

  // The virtual renderer: added, selected; unselected it goes.
  ASSERT_TRUE(ZelkaEndpointSelectVirtualRenderer(e_, &renderers_[0]));
  // One selection gives two events, and "added" precedes "selected", so a listener knows the
  // renderer before it hears that it was selected.
  EXPECT_EQ(g_rendererEvents, (Strings{"added view-1", "selected view-1"}));
  ASSERT_TRUE(ZelkaEndpointSelectVirtualRenderer(e_, nullptr));
  // The list was not cleared in between, so the first two entries are repeated. Unselecting adds
  // "removed" and no event for an empty selection.
  EXPECT_EQ(g_rendererEvents, (Strings{"added view-1", "selected view-1", "removed view-1"}));
  g_rendererEvents.clear();

  // A custom view's renderer leaves the list untold.
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_Custom);
  ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e_, &renderers_[0], false));
  // Drops whatever the listing caused, so the check below is about the hide alone.
  g_rendererEvents.clear();
  EXPECT_TRUE(ZelkaEndpointHideView(e_, "view-1"));
  EXPECT_TRUE(g_rendererEvents.empty());
  // The renderer did leave the list, so the silence is not due to the hide having done nothing.
  EXPECT_EQ(Count(&e_->energy.renderers), 0u);

  ASSERT_TRUE(ZelkaEndpointUnregisterLocalRendererEventListener(e_));
  ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e_, &renderers_[0], false));
  ZelkaEndpointRemoveRenderer(e_, &renderers_[0]);
  // Without a listener, listing and removing a renderer still work and reach no callback.
  EXPECT_TRUE(g_rendererEvents.empty());
}

}  // namespace

}  // namespace zelkaendpointviews_test

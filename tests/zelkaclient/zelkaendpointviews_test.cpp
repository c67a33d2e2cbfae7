// The endpoint's rendering model over virtual local renderers: the type
// rules, the selection of renderers, views and their texts.
#include "jex/zelkaclient/zelkaendpointviews.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/zelkaclient/zelkadevice.h"
#include "jex/zelkaclient/zelkaendpointenergy.h"
#include "jex/zelkaclient/zelkaendpointrooms.h"
#include "jex/zelkaclient/zelkalocalrenderer.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"

namespace {

class ZelkaEndpointViewsTest;
ZelkaEndpointViewsTest* g_views = nullptr;

class ZelkaEndpointViewsTest : public ZelkaEndpointFixture {
 public:
  ZelkaEndpointViewsTest() : ZelkaEndpointFixture("zelkaendpointviews") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    g_views = this;
    const char* const ids[2] = {"view-1", "view-2"};
    for (int i = 0; i < 2; ++i) {
      ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderers_[i], ids[i], ids[i], &hooks_,
                                                   nullptr, nullptr, JexMemoryGetAllocator()),
                nullptr);
      static_cast<ZelkaLocalRenderer*>(renderers_[i].object)->isVirtual = true;
    }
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
  void TearDown() override {
    ZelkaEndpointSetRoomDeviceHandler(nullptr);
    JexSharedVoidPtrDestruct(&room_);
    for (JexSharedVoidPtr& r : renderers_) JexSharedVoidPtrDestruct(&r);
    ZelkaEndpointFixture::TearDown();
    g_views = nullptr;
  }
  std::vector<std::string> Told() {
    std::vector<std::string> out;
    Notify([&] { out.swap(told_); });
    return out;
  }
  size_t Count(JexVector<JexSharedPtr>* list) {
    JexCriticalSectionEnter(&e_->energy.rendererLock);
    size_t n = (size_t)(list->end - list->begin);
    JexCriticalSectionLeave(&e_->energy.rendererLock);
    return n;
  }

  ZelkaEndpoint* e_ = nullptr;
  ZelkaLocalRendererVirtualHooks hooks_ = {};
  JexSharedVoidPtr renderers_[2] = {};
  JexSharedVoidPtr room_ = {};
  std::vector<std::string> told_;
};

using Strings = std::vector<std::string>;

TEST_F(ZelkaEndpointViewsTest, TextsOfStylesAndTypes) {
  const std::pair<int32_t, const char*> styles[] = {
      {0, "Default"},   {1, "Tiles"},       {2, "Tiles-RemoteCameraControlV2"},
      {3, "NGR-Grid"},  {4, "NGR-Speaker"}, {9, "Default"}};
  for (const auto& s : styles) EXPECT_STREQ(ZelkaEndpointViewStyleToString(s.first), s.second);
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

TEST_F(ZelkaEndpointViewsTest, ModelRulesInTheVirtualAndRawFramesModels) {
  struct Case {
    int32_t inUse, asked;
    bool allowed;
  };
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
  ASSERT_TRUE(ZelkaEndpointLocalRendererSelectAdvanced(e_, &renderers_[0]));
  EXPECT_EQ(Count(&e_->energy.selectedRenderers), 1u);
  EXPECT_TRUE(static_cast<ZelkaLocalRenderer*>(renderers_[0].object)->selected.load());
  EXPECT_EQ(Told(), (Strings{"add LocalRenderer", "add LocalRenderer"}));
  JexSharedVoidPtr found;
  ASSERT_TRUE(ZelkaEndpointFindRendererForView(e_, nullptr, &found));
  EXPECT_EQ(found.object, renderers_[0].object);
  JexSharedVoidPtrDestruct(&found);
  EXPECT_TRUE(ZelkaEndpointFindRendererForView(e_, "view-1", &found));
  JexSharedVoidPtrDestruct(&found);
  EXPECT_FALSE(ZelkaEndpointFindRendererForView(e_, "view-9", &found));
  JexSharedVoidPtrDestruct(&found);
  EXPECT_TRUE(ZelkaEndpointHideView(e_, nullptr));
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_None);
  EXPECT_FALSE(ZelkaEndpointFindRendererForView(e_, nullptr, &found));
  JexSharedVoidPtrDestruct(&found);
  ASSERT_TRUE(ZelkaEndpointLocalRendererUnselectAdvanced(e_, &renderers_[0]));
  EXPECT_EQ(Count(&e_->energy.selectedRenderers), 0u);
  EXPECT_FALSE(static_cast<ZelkaLocalRenderer*>(renderers_[0].object)->selected.load());
  EXPECT_EQ(Told(), Strings{"remove LocalRenderer"});
  ZelkaEndpointRemoveRenderer(e_, &renderers_[0]);

  // The RawFrames model lasts while one of its renderers is listed.
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_RawFrames);
  for (JexSharedVoidPtr& r : renderers_) ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e_, &r, false));
  struct Removal {
    int index;
    int32_t type;
  };
  for (const Removal& step : {Removal{0, ZELKA_ENDPOINTRENDERERTYPE_RawFrames},
                              Removal{1, ZELKA_ENDPOINTRENDERERTYPE_None}}) {
    ZelkaEndpointRemoveRenderer(e_, &renderers_[step.index]);
    EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), step.type);
  }
  EXPECT_EQ(Count(&e_->energy.renderers), 0u);
  // No remote camera is shown in a view: there is no medium window size.
  EXPECT_EQ(ZelkaEndpointGetMediumWindowSize(e_, 640 * 360), 0u);
  EXPECT_EQ(ZelkaEndpointGetMediumWindowSize(e_, 0), 0u);
}

TEST_F(ZelkaEndpointViewsTest, HidingACustomViewRemovesItsRendererAndTheLastEndsTheModel) {
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_Custom);
  for (JexSharedVoidPtr& r : renderers_) ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e_, &r, false));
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

}  // namespace

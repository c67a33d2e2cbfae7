// The renderer side's streams behind a real local camera on the virtual
// camera layer: remote renderer streams of real remote renderers (over a
// fake conference and engine local source) and a local renderer stream of a
// real virtual renderer. What a stream's encoder is configured for reaches
// the camera's capture choice, the camera's constraints reach its streams,
// its local stream can be placed and a pause stops frames toward one
// renderer only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <list>
#include <thread>
#include <vector>

#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/os/jexloghash.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextimermanager.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/renderers/zelkaremoterenderer.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "jex/video/common/jexvideoformat.h"
#include "tests/common/zelkaendpointfixture.h"

namespace sinkhookstest {

// A conference behind one remote renderer: its engine local source counts
// the frames it is given.
struct Conference {
  std::atomic<int> framesSent{0};
  // The largest width the constraints the engine source was given allow.
  std::atomic<uint32_t> constraintsMaxWidth{0};
};

Conference* ConferenceOf(void* o) { return static_cast<Conference*>(o); }

const ZelkaVideoLocalSourceOps kEngineSource = {
    .share = [](void*) { return 0; },
    .unshare = [](void*) {},
    /*sendFrame*/
    .sendFrame =
        [](void* o, const JexVideoFrame*) {
          ConferenceOf(o)->framesSent.fetch_add(1);
          return true;
        },
    .getProperties = [](void*, JexVector<JexStringPair>*) { return true; },
    .setProperties = [](void*, const JexVector<JexStringPair>*) { return true; },
    .applyProperties = [](void*) { return true; },
    /*setConstraints*/
    .setConstraints =
        [](void* o, const JexVideoSourceConstraints* c) {
          ConferenceOf(o)->constraintsMaxWidth.store(JexVideoSourceConstraintsGetMaxWidth(c));
          return true;
        },
};

const ZelkaRemoteRendererPartyOps kParty = {
    .hasEndpoint = [](void*) { return true; },
    .setCameraStreamsPaused = [](void*, const JexSharedVoidPtr*, bool) {},
    .reportPause = [](void*, const JexSharedVoidPtr*, bool, bool) {},
    /*createLocalSource*/
    .createLocalSource =
        [](void* o, int32_t, const char*, JexSharedVoidPtr* source,
           const ZelkaVideoLocalSourceOps** ops) {
          JexSharedVoidPtrConstruct(source, o, JexMemoryGetAllocator(),
                                    [](void*, JexAllocator*) {});
          *ops = &kEngineSource;
          return true;
        },
};

class SinkHooksTest;
SinkHooksTest* gSinkHooksTest = nullptr;

class SinkHooksTest : public ZelkaEndpointFixture {
 public:
  SinkHooksTest() : ZelkaEndpointFixture("zelkarenderersinkhooks") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    ASSERT_TRUE(JexDeviceManagerInitialize());
    JexDeviceVirtualReset();
    gSinkHooksTest = this;
    ZelkaLocalRendererRegisterSinkOps();  // the library's own stream makers
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "sinkhooks", 0, 1, JexMemoryGetAllocator()),
              nullptr);
    ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));
    capturer_ = new JexVideoCapturer();
    JexString id;
    JexStringConstructCStr(&id, "cam", JexMemoryGetAllocator());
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
    c_ = ZelkaLocalCameraGet(&camera_, "test");
    ASSERT_NE(c_, nullptr);
  }

  void TearDown() override {
    for (auto& r : renderers_) {
      ZelkaLocalCameraRemoveFromRemoteRenderer(&camera_, &r.handle);
      JexSharedVoidPtrDestruct(&r.handle);
      JexSharedVoidPtrDestruct(&r.party);
    }
    renderers_.clear();
    JexWeakVoidPtr weak;
    JexWeakVoidPtrConstructFromShared(&weak, &camera_);
    if (c_ != nullptr) ZelkaLocalCameraDisable(&camera_);
    JexSharedVoidPtrDestruct(&camera_);
    // Jobs and normalisation workers still holding the camera stop its
    // capture when they let go, before the capturer and timers go.
    Drain();
    for (int round = 0; round < 10000; ++round) {
      ZelkaExecutorJoinCleanUps(true);
      JexSharedVoidPtr strong;
      if (JexSharedVoidPtrConstructFromWeakPtr(&strong, &weak) == nullptr) break;
      JexSharedVoidPtrDestruct(&strong);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ZelkaExecutorJoinCleanUps(true);
    JexWeakVoidPtrDestruct(&weak);
    if (capturer_ != nullptr) {
      JexVideoCapturerDestruct(capturer_);
      delete capturer_;
    }
    JexTimerManagerDestruct(&timers_);
    JexDeviceVirtualReset();
    JexDeviceManagerUninitialize();
    gSinkHooksTest = nullptr;
    ZelkaEndpointFixture::TearDown();
  }

  struct Renderer {
    Conference conference;
    JexSharedVoidPtr party{}, handle{};
  };

  // A remote renderer of its own conference, the camera sending to it.
  Renderer* AddRemote(const char* id) {
    Renderer* r = NewRemote(id);
    if (r == nullptr || !ZelkaLocalCameraAddToRemoteRenderer(&camera_, &r->handle)) return nullptr;
    return r;
  }

  // The camera's remote renderer stream toward r.
  ZelkaRemoteRendererStream* StreamOf(const Renderer* r) {
    ZelkaRemoteRendererStream* found = nullptr;
    JexCriticalSectionEnter(&c_->rendererLock);
    for (ZelkaVirtualVideoSink* k = c_->remoteStreams; k != nullptr; k = k->next) {
      auto* s = static_cast<ZelkaRemoteRendererStream*>(
          JexSharedVoidPtrGet(static_cast<const JexSharedVoidPtr*>(k->stream)));
      if (k->renderer == r->handle.object && s != nullptr) found = s;
    }
    JexCriticalSectionLeave(&c_->rendererLock);
    return found;
  }

  static void Configure(ZelkaRemoteRendererStream* s, uint32_t w, uint32_t h) {
    ZelkaEncoderConfiguration c = {};
    c.width = w;
    c.height = h;
    c.frameInterval = 33333333;
    c.flags = ZELKA_ENCODERCONFIG_SIZE;
    ZelkaRemoteRendererStreamUpdateEncoderConfiguration(s, &c, nullptr, nullptr);
  }

  // A remote renderer of its own conference, nothing sending to it yet.
  Renderer* NewRemote(const char* id) {
    renderers_.emplace_back();
    Renderer* r = &renderers_.back();
    JexSharedVoidPtrConstruct(&r->party, &r->conference, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    if (ZelkaRemoteRendererConstruct_(&r->handle, &r->party, true, &kParty, id,
                                      JexMemoryGetAllocator()) == nullptr)
      return nullptr;
    return r;
  }

  // Every job posted before has run (the executor runs them in order).
  void Drain() {
    static bool done;
    done = false;
    JexProperties set;
    JexPropertiesConstruct(&set, JexMemoryGetAllocator());
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(
        ZelkaEndpointGet(&endpoint_, "test"),
        [](JexProperties*) { gSinkHooksTest->Notify([] { done = true; }); }, &set));
    JexPropertiesDestruct(&set);
    ASSERT_TRUE(WaitFor([] { return done; }));
  }

  // Pushes frames one by one, a frame interval apart, until pred holds or
  // 60 frames went.
  template <typename P>
  bool PushUntil(P pred) {
    for (int i = 0; i < 60 && !pred(); ++i) {
      if (!JexDeviceVirtualPushCamera(c_->capturer, 1)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    for (int i = 0; i < 100 && !pred(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
  }

  JexTimerManager timers_{};
  JexVideoCapturer* capturer_ = nullptr;
  JexSharedVoidPtr camera_{};
  ZelkaLocalCamera* c_ = nullptr;
  std::list<Renderer> renderers_;
};

// The conference's configuration of the stream's encoder is what the camera
// recomputes its capture from: the default 1080p picks the camera's largest
// mode, 640x360 the covering 640x480, and a configuration without a size
// leaves the request out (the capture stays).
TEST_F(SinkHooksTest, TheStreamsEncoderSizeChoosesTheCameraCapture) {
  Renderer* r = AddRemote("room-1");
  ASSERT_NE(r, nullptr);
  Drain();
  ASSERT_TRUE(c_->started.load());
  ZelkaRemoteRendererStream* s = StreamOf(r);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(c_->encodeSize.width, 1280u);

  ZelkaVideoOperatingPoint request{};
  Configure(s, 640, 360);
  ASSERT_TRUE(ZelkaLocalCameraGetRemoteRequest_(c_, &request));
  EXPECT_EQ(request.width, 640u);
  EXPECT_EQ(request.height, 360u);
  ASSERT_TRUE(ZelkaLocalCameraCalculateCapabilitiesFromEncoder_(&camera_));
  Drain();
  Drain();
  EXPECT_EQ(c_->encodeSize.width, 640u);
  EXPECT_EQ(c_->encodeSize.height, 480u);

  // Over-constrained (0x0): the stream asks nothing, the capture stays.
  Configure(s, 0, 0);
  uint32_t w = 1, h = 1;
  int64_t t = 1;
  EXPECT_FALSE(ZelkaRemoteRendererStreamGetEncodeRequest_(s, &w, &h, &t));
  ASSERT_TRUE(ZelkaLocalCameraCalculateCapabilitiesFromEncoder_(&camera_));
  Drain();
  EXPECT_EQ(c_->encodeSize.width, 640u);

  // A second conference asking 1280x720: the larger request wins.
  Configure(s, 640, 360);
  Renderer* other = AddRemote("room-2");
  ASSERT_NE(other, nullptr);
  Drain();
  ZelkaRemoteRendererStream* s2 = StreamOf(other);
  ASSERT_NE(s2, nullptr);
  Configure(s2, 1280, 720);
  ASSERT_TRUE(ZelkaLocalCameraCalculateCapabilitiesFromEncoder_(&camera_));
  Drain();
  Drain();
  EXPECT_EQ(c_->encodeSize.width, 1280u);
  EXPECT_EQ(c_->encodeSize.height, 720u);
}

// The camera's resource constraints reach every remote stream, a later set
// replacing the earlier one.
TEST_F(SinkHooksTest, TheCamerasConstraintsReachItsStreams) {
  Renderer* a = AddRemote("room-1");
  Renderer* b = AddRemote("room-2");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Drain();
  for (uint32_t maxWidth : {640u, 960u}) {
    JexVideoSourceConstraints record;
    ASSERT_TRUE(ZelkaLocalCameraGetSourceConstraints_(c_, &record));
    ASSERT_TRUE(JexVideoSourceConstraintsSet(&record, JEX_VIDEOSOURCECONSTRAINTS_MaxWidth, maxWidth));
    ASSERT_TRUE(JexVideoSourceConstraintsSet(&record, JEX_VIDEOSOURCECONSTRAINTS_MaxHeight,
                                             maxWidth * 9 / 16));
    ASSERT_TRUE(ZelkaLocalCameraSetResourceConstraints_(c_, &record));
    JexVideoSourceConstraintsDestruct(&record);
    for (Renderer* r : {a, b}) {
      JexVideoSourceConstraints got;
      ASSERT_TRUE(ZelkaRemoteRendererStreamGetConstraints_(StreamOf(r), &got));
      EXPECT_EQ(JexVideoSourceConstraintsGetMaxWidth(&got), maxWidth);
      EXPECT_EQ(JexVideoSourceConstraintsGetMaxHeight(&got), maxWidth * 9 / 16);
      JexVideoSourceConstraintsDestruct(&got);
      // ... and the engine's local source behind the stream.
      EXPECT_EQ(r->conference.constraintsMaxWidth.load(), maxWidth);
    }
  }
}

// The camera's statistics carry one entry per stream: each remote stream's
// sending figures and the local stream's label and the size it shows.
TEST_F(SinkHooksTest, TheCamerasStatisticsHaveAnEntryPerStream) {
  Renderer* a = AddRemote("room-1");
  Renderer* b = AddRemote("room-2");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ZelkaLocalRendererVirtualHooks hooks = {};
  JexSharedVoidPtr renderer;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer, "view-1", "View", &hooks, nullptr, "",
                                               JexMemoryGetAllocator()),
            nullptr);
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(&camera_, &renderer));
  EXPECT_TRUE(ZelkaLocalCameraSetPositionInLocalRenderer(&camera_, &renderer, 0, 0, 640, 360,
                                                         33333333));
  Drain();
  ASSERT_TRUE(c_->started.load());
  JexCriticalSectionEnter(&c_->rendererLock);
  ZelkaLocalRendererStream* local = ZelkaLocalRendererSinkStream_(c_->localStreams);
  JexCriticalSectionLeave(&c_->rendererLock);
  ASSERT_NE(local, nullptr);
  ASSERT_TRUE(PushUntil([&] {
    return a->conference.framesSent.load() > 0 && b->conference.framesSent.load() > 0 &&
           ZelkaLocalRendererStreamGetWidth(local) != 640;
  }));

  ZelkaLocalVideoSourceStats stats;
  ASSERT_NE(ZelkaLocalVideoSourceStatsConstructDefault(&stats, JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(ZelkaLocalCameraGetStats(&camera_, &stats));
  ASSERT_EQ(JexVectorGetSize(&stats.remoteRendererStreams), 2u);
  for (const ZelkaRemoteRendererStreamStats* r = stats.remoteRendererStreams.begin;
       r != stats.remoteRendererStreams.end; ++r)
    EXPECT_GT(r->width, 0u);
  ASSERT_EQ(JexVectorGetSize(&stats.localRendererStreams), 1u);
  const ZelkaLocalRendererStreamStats& shown = stats.localRendererStreams.begin[0];
  // The name as the log shows names: hashed while hashing is on.
  JexString hashed;
  JexStringConstructDefault(&hashed, JexMemoryGetAllocator());
  ASSERT_NE(JexLogHashString(JexStringGetCStr(&local->label), &hashed), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&shown.name), JexStringGetCStr(&hashed));
  JexStringDestruct(&hashed);
  EXPECT_STREQ(JexStringGetCStr(&shown.id), JexStringGetCStr(&local->label));
  EXPECT_EQ(shown.width, ZelkaLocalRendererStreamGetWidth(local));
  EXPECT_EQ(shown.height, ZelkaLocalRendererStreamGetHeight(local));
  EXPECT_GT(shown.width, 0u);
  ZelkaLocalVideoSourceStatsDestruct(&stats);

  ASSERT_TRUE(ZelkaLocalCameraRemoveFromLocalRenderer(&camera_, &renderer));
  Drain();
  JexSharedVoidPtrDestruct(&renderer);
}

// A pause toward one renderer stops the frames to that renderer only; the
// resume lets them through again.
TEST_F(SinkHooksTest, APauseStopsFramesTowardThatRendererOnly) {
  Renderer* a = AddRemote("room-1");
  Renderer* b = AddRemote("room-2");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Drain();
  ASSERT_TRUE(c_->started.load());
  ASSERT_TRUE(PushUntil([&] {
    return a->conference.framesSent.load() > 0 && b->conference.framesSent.load() > 0;
  }));

  ASSERT_TRUE(ZelkaLocalCameraPauseRemoteRenderer(&camera_, &a->handle));
  EXPECT_TRUE(StreamOf(a)->paused.load());
  EXPECT_FALSE(StreamOf(b)->paused.load());
  const int aBefore = a->conference.framesSent.load(), bBefore = b->conference.framesSent.load();
  ASSERT_TRUE(PushUntil([&] { return b->conference.framesSent.load() >= bBefore + 3; }));
  EXPECT_EQ(a->conference.framesSent.load(), aBefore);

  ASSERT_TRUE(ZelkaLocalCameraResumeRemoteRenderer(&camera_, &a->handle));
  EXPECT_FALSE(StreamOf(a)->paused.load());
  EXPECT_TRUE(PushUntil([&] { return a->conference.framesSent.load() > aBefore; }));
}

// The camera's stream on a virtual renderer is placed through the hook: the
// stream takes the size and interval and turns on; a renderer the camera
// shows nothing on is refused.
TEST_F(SinkHooksTest, TheLocalStreamIsPlacedInItsRenderer) {
  ZelkaLocalRendererVirtualHooks hooks = {};
  JexSharedVoidPtr renderer, other;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer, "view-1", "View", &hooks, nullptr, "",
                                               JexMemoryGetAllocator()),
            nullptr);
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&other, "view-2", "Other", &hooks, nullptr, "",
                                               JexMemoryGetAllocator()),
            nullptr);
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(&camera_, &renderer));
  JexCriticalSectionEnter(&c_->rendererLock);
  ZelkaLocalRendererStream* stream = ZelkaLocalRendererSinkStream_(c_->localStreams);
  JexCriticalSectionLeave(&c_->rendererLock);
  ASSERT_NE(stream, nullptr);

  EXPECT_TRUE(ZelkaLocalCameraSetPositionInLocalRenderer(&camera_, &renderer, 7, 9, 640, 360,
                                                         33333333));
  EXPECT_EQ(ZelkaLocalRendererStreamGetWidth(stream), 640u);
  EXPECT_EQ(ZelkaLocalRendererStreamGetHeight(stream), 360u);
  EXPECT_EQ(ZelkaLocalRendererStreamGetFrameInterval(stream), 33333333);
  EXPECT_EQ(stream->state.load(), ZELKA_LOCALRENDERERSTREAM_ON);
  Drain();
  EXPECT_TRUE(c_->started.load());

  // Size 0: the stream turns off and the camera, wanted by nothing, stops.
  EXPECT_TRUE(ZelkaLocalCameraSetPositionInLocalRenderer(&camera_, &renderer, 0, 0, 0, 0, 0));
  EXPECT_EQ(stream->state.load(), ZELKA_LOCALRENDERERSTREAM_OFF);
  Drain();
  Drain();
  EXPECT_FALSE(c_->started.load());

  EXPECT_FALSE(ZelkaLocalCameraSetPositionInLocalRenderer(&camera_, &other, 0, 0, 320, 180,
                                                          33333333));
  ASSERT_TRUE(ZelkaLocalCameraRemoveFromLocalRenderer(&camera_, &renderer));
  Drain();
  JexSharedVoidPtrDestruct(&other);
  JexSharedVoidPtrDestruct(&renderer);
}

// A virtual video source's streams toward two conferences carry the same
// hooks: the encoder's size, the constraints kept by the stream, and a
// pause that drops the application's frames toward one conference only.
TEST_F(SinkHooksTest, AVirtualSourcesRemoteStreamsCarryTheHooks) {
  ZelkaEndpointVirtualSinksRegister_();
  Renderer* a = NewRemote("room-1");
  Renderer* b = NewRemote("room-2");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  JexSharedVoidPtr h;
  ASSERT_NE(ZelkaVirtualVideoSourceConstruct(&h, &endpoint_, 1, "vs-1", "Slides",
                                             JexMemoryGetAllocator()),
            nullptr);
  ZelkaVirtualVideoSource* v = ZelkaVirtualVideoSourceGet(&h, "test");
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(ZelkaVirtualVideoSourceAddToRemoteRenderer(&h, &a->handle));
  ASSERT_TRUE(ZelkaVirtualVideoSourceAddToRemoteRenderer(&h, &b->handle));
  ZelkaVirtualVideoSink *ka = nullptr, *kb = nullptr;
  JexCriticalSectionEnter(&v->renderersLock);
  for (ZelkaVirtualVideoSink* k = v->remoteStreams; k != nullptr; k = k->next) {
    if (k->renderer == a->handle.object) ka = k;
    if (k->renderer == b->handle.object) kb = k;
  }
  JexCriticalSectionLeave(&v->renderersLock);
  ASSERT_NE(ka, nullptr);
  ASSERT_NE(kb, nullptr);
  ASSERT_NE(ka->encodeRequest, nullptr);
  ASSERT_NE(ka->setConstraints, nullptr);
  ASSERT_NE(ka->setPaused, nullptr);
  auto* sa = static_cast<ZelkaRemoteRendererStream*>(
      JexSharedVoidPtrGet(static_cast<const JexSharedVoidPtr*>(ka->stream)));

  uint32_t w = 0, hh = 0;
  int64_t t = 0;
  Configure(sa, 960, 540);
  ASSERT_TRUE(ka->encodeRequest(ka->stream, &w, &hh, &t));
  EXPECT_EQ(w, 960u);
  EXPECT_EQ(hh, 540u);
  EXPECT_EQ(t, 33333333);

  JexVideoSourceConstraints record, got;
  ASSERT_NE(JexVideoSourceConstraintsConstruct(&record, "vs-1", JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(JexVideoSourceConstraintsSet(&record, JEX_VIDEOSOURCECONSTRAINTS_MaxWidth, 320));
  ka->setConstraints(ka->stream, &record);
  JexVideoSourceConstraintsDestruct(&record);
  ASSERT_TRUE(ZelkaRemoteRendererStreamGetConstraints_(sa, &got));
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxWidth(&got), 320u);
  JexVideoSourceConstraintsDestruct(&got);

  // Frames a pacing interval apart: the paused conference gets none.
  ka->setPaused(ka->stream, true);
  for (int i = 0; i < 3; ++i) {
    JexVideoFrame f;
    ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("I420"), 320, 180, nullptr,
                                                    0, nullptr, JexMemoryGetAllocator(),
                                                    JexMemoryGetAllocator()),
              nullptr);
    JexMediaFrameSetTimes(&f, (int64_t)(i + 1) * 100000000, 0);
    ZelkaVirtualVideoSourceOnFrame(&h, &f);
    JexVideoFrameDestruct(&f);
  }
  EXPECT_EQ(a->conference.framesSent.load(), 0);
  EXPECT_EQ(b->conference.framesSent.load(), 3);

  ASSERT_TRUE(ZelkaVirtualVideoSourceRemoveFromRemoteRenderer(&h, &a->handle));
  ASSERT_TRUE(ZelkaVirtualVideoSourceRemoveFromRemoteRenderer(&h, &b->handle));
  JexSharedVoidPtrDestruct(&h);
  Drain();
}

}  // namespace sinkhookstest

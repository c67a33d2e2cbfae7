// Remote renderers and their streams against a fake room, local source and
// encoder.
#include "jex/zelkaclient/renderers/zelkaremoterenderer.h"
#include "jex/zelkaclient/core/zelkacameracontrol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexstringpair.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

namespace zelkaremoterenderer_test {

namespace {

constexpr int64_t kMs = 1000000;

struct World {
  bool endpoint = true;
  std::vector<std::string> events;
  std::vector<std::string> sent;  // sizes of the frames sent
  std::vector<std::pair<std::string, std::string>> properties;
  // When set, share and unshare note whether another thread can take the
  // renderer's lock meanwhile ("free") or not ("held").
  ZelkaRemoteRenderer* probe = nullptr;
};

World* W(void* o) { return static_cast<World*>(o); }

void Note(void* o, const char* what) {
  std::string event = what;
  if (ZelkaRemoteRenderer* r = W(o)->probe) {
    // Detached: with the lock held it can only finish once this returns.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> other = done->get_future();
    std::thread([r, done] {
      ZelkaRemoteRendererIsPaused(r);
      done->set_value();
    }).detach();
    event += other.wait_for(std::chrono::seconds(2)) == std::future_status::ready ? " free" : " held";
  }
  W(o)->events.push_back(event);
}

const ZelkaVideoLocalSourceOps kSource = {
    .share =
        [](void* o) {
          Note(o, "share");
          return 0;
        },
    .unshare = [](void* o) { Note(o, "unshare"); },
    .sendFrame =
        [](void* o, const JexVideoFrame* frame) {
          const auto* f = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
          W(o)->sent.push_back(std::to_string(f->width) + "x" + std::to_string(f->height));
          return true;
        },
    .setHighFrameRate = [](void* o, bool on) { W(o)->events.push_back(on ? "hfr on" : "hfr off"); },
    .setTargetBitRate =
        [](void* o, uint32_t rate) { W(o)->events.push_back("bitrate " + std::to_string(rate)); },
    .getProperties =
        [](void* o, JexVector<JexStringPair>* out) {
          for (const auto& p : W(o)->properties) {
            JexStringPair pair;
            JexStringPairConstructCStr(&pair, p.first.c_str(), p.second.c_str(),
                                       JexMemoryGetAllocator());
            JexVectorStringPairPushBack(out, &pair);
            JexStringPairDestruct(&pair);
          }
          return true;
        },
    .setProperties =
        [](void* o, const JexVector<JexStringPair>* in) {
          W(o)->properties.clear();
          for (const JexStringPair* p = in->begin; p != in->end; ++p)
            W(o)->properties.push_back({JexStringGetCStr(&p->first), JexStringGetCStr(&p->second)});
          return true;
        },
    .applyProperties =
        [](void* o) {
          W(o)->events.push_back("apply");
          return true;
        },
    .setCameraControl =
        [](void* o, const char* id, const JexCameraControlCapabilities* c) {
          std::string text = std::string("control ") + id + (c->panTiltHasNudge ? " nudge" : "") +
                             (c->hasPresetSupport ? " presets" : "");
          for (const JexCameraPreset* p = c->presets.begin; p != c->presets.end; ++p)
            text += " " + std::to_string(p->index) + ":" + JexStringGetCStr(&p->name);
          W(o)->events.push_back(text);
        },
};

const ZelkaRemoteRendererPartyOps kRoom = {
    .hasEndpoint = [](void* o) { return W(o)->endpoint; },
    .setCameraStreamsPaused =
        [](void* o, const JexSharedVoidPtr*, bool paused) {
          W(o)->events.push_back(paused ? "stop cameras" : "restart cameras");
        },
    .reportPause =
        [](void* o, const JexSharedVoidPtr*, bool paused, bool canResume) {
          W(o)->events.push_back(
              std::string(paused ? "Paused" : "Resumed") +
              (canResume ? " NotControlledByRemoteEntity" : " ControlledByRemoteEntity"));
        },
    .createLocalSource =
        [](void* o, int32_t, const char*, JexSharedVoidPtr* source,
           const ZelkaVideoLocalSourceOps** ops) {
          JexSharedVoidPtrConstruct(source, o, JexMemoryGetAllocator(),
                                    [](void*, JexAllocator*) {});
          *ops = &kSource;
          return true;
        },
};

const ZelkaVideoEncoderOps kEncoder = {
    .getCodecName = [](void* o) { return static_cast<const char*>(o); },
    .setOperatingMode = [](void*, const uint32_t (*modes)[3], JexSizeT) { return modes[0][1]; },
    .setThreads =
        [](void* o, uint32_t n) {
          (void)o;
          (void)n;
        },
};

class ZelkaRemoteRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    JexSharedVoidPtrConstruct(&room_, &world_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    ASSERT_NE(ZelkaRemoteRendererConstruct_(&renderer_, &room_, true, &kRoom, "room-1",
                                            JexMemoryGetAllocator()),
              nullptr);
  }
  void TearDown() override {
    JexSharedVoidPtrDestruct(&renderer_);
    JexSharedVoidPtrDestruct(&room_);
  }
  ZelkaRemoteRenderer* R() { return static_cast<ZelkaRemoteRenderer*>(renderer_.object); }
  ZelkaRemoteRendererStream* Stream(JexSharedVoidPtr* handle, int32_t type) {
    EXPECT_NE(ZelkaRemoteRendererStreamConstruct(handle, &renderer_, "Camera", type,
                                                 JexMemoryGetAllocator()),
              nullptr);
    return static_cast<ZelkaRemoteRendererStream*>(handle->object);
  }
  static JexVideoFrame Frame(uint32_t w, uint32_t h, int64_t elapsed) {
    JexVideoFrame f;
    JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("I420"), w, h, nullptr, 0, nullptr,
                                          JexMemoryGetAllocator(), JexMemoryGetAllocator());
    JexMediaFrameSetTimes(&f, elapsed, 0);
    return f;
  }
  static ZelkaEncoderConfiguration Config(uint32_t w, uint32_t h, int64_t interval,
                                          uint32_t flags) {
    ZelkaEncoderConfiguration c = {};
    c.width = w;
    c.height = h;
    c.frameInterval = interval;
    c.operatingMode[0][0] = 2;
    c.operatingMode[0][1] = 3;
    c.operatingMode[0][2] = 1;
    c.operatingModeCount = 1;
    c.encoderThreads = 4;
    c.flags = flags;
    return c;
  }

  World world_;
  JexSharedVoidPtr room_, renderer_;
};

// At 30 fps a frame passes when it comes at most 2.5 ms before the last one
// sent plus 33.3 ms: 31 ms after passes, 30 ms and 20 ms after are dropped.
// Larger frames are resized to the size asked.
TEST_F(ZelkaRemoteRendererTest, PacingAndResize) {
  JexSharedVoidPtr handle;
  ZelkaRemoteRendererStream* s = Stream(&handle, ZELKA_SOURCETYPE_INTERACTIVE_VIDEO);
  JexVideoFrame early = Frame(1280, 720, 0);
  ZelkaRemoteRendererStreamSendFrame(s, &early);  // no size asked yet: dropped
  JexVideoFrameDestruct(&early);
  EXPECT_EQ(s->framesDropped.load(), 1u);
  ZelkaEncoderConfiguration c = Config(1280, 720, 33333333, ZELKA_ENCODERCONFIG_SIZE);
  ZelkaRemoteRendererStreamUpdateEncoderConfiguration(s, &c, nullptr, nullptr);
  ZelkaRemoteRendererStreamResetFrameTime(s);
  struct Step {
    int64_t ms;  // elapsed time of the frame
    uint32_t w, h;
    const char* sent;  // "" when dropped
  };
  const Step steps[] = {{100, 1920, 1080, "1280x720"}, {131, 1280, 720, "1280x720"},
                        {161, 640, 360, ""},           {151, 640, 360, ""},
                        {198, 640, 360, "640x360"}};
  for (const Step& step : steps) {
    world_.sent.clear();
    JexVideoFrame f = Frame(step.w, step.h, step.ms * kMs);
    ZelkaRemoteRendererStreamSendFrame(s, &f);
    JexVideoFrameDestruct(&f);
    EXPECT_EQ(world_.sent, step.sent[0] != 0 ? std::vector<std::string>{step.sent}
                                             : std::vector<std::string>{})
        << step.ms;
  }
  EXPECT_EQ(s->framesDropped.load(), 3u);
  EXPECT_EQ(s->lastInputWidth.load(), 640u);

  // Paused toward its renderer, the stream drops every frame and stays
  // shared; resumed, frames pass again.
  ASSERT_TRUE(ZelkaRemoteRendererStreamEnable(s));
  ZelkaRemoteRendererStreamSetPaused(s, true);
  world_.sent.clear();
  JexVideoFrame paused = Frame(640, 360, 400 * kMs);
  ZelkaRemoteRendererStreamSendFrame(s, &paused);
  JexVideoFrameDestruct(&paused);
  EXPECT_TRUE(world_.sent.empty());
  EXPECT_EQ(s->framesDropped.load(), 4u);
  EXPECT_TRUE(s->shared.load());
  ZelkaRemoteRendererStreamSetPaused(s, false);
  JexVideoFrame resumed = Frame(640, 360, 500 * kMs);
  ZelkaRemoteRendererStreamSendFrame(s, &resumed);
  JexVideoFrameDestruct(&resumed);
  EXPECT_EQ(world_.sent, std::vector<std::string>{"640x360"});
  EXPECT_TRUE(ZelkaRemoteRendererStreamDisable(s));
  JexSharedVoidPtrDestruct(&handle);
}

// Frames of a source at the asked rate that come a few ms late now and then
// all pass: each takes the slot it was due in, so a punctual frame after a
// late one is not held against the late one's time (at 30 fps with every
// other frame 4 ms late, half were dropped). A source at twice the rate
// still gives exactly the asked rate, and a pause starts the slots again.
TEST_F(ZelkaRemoteRendererTest, PacingKeepsToTheScheduleThroughLateFrames) {
  JexSharedVoidPtr handle;
  ZelkaRemoteRendererStream* s = Stream(&handle, ZELKA_SOURCETYPE_INTERACTIVE_VIDEO);
  const int64_t interval = 33333333;
  ZelkaEncoderConfiguration c = Config(640, 360, interval, ZELKA_ENCODERCONFIG_SIZE);
  ZelkaRemoteRendererStreamUpdateEncoderConfiguration(s, &c, nullptr, nullptr);
  struct Case {
    const char* name;
    int64_t step;    // ns between the frames' due times
    int64_t late;    // ns every odd frame comes late
    int frames;
    uint64_t passed;
  } cases[] = {{"30 fps, every other frame 4 ms late", interval, 4 * kMs, 90, 90},
               {"30 fps, every other frame 20 ms late", interval, 20 * kMs, 90, 90},
               {"60 fps", interval / 2, 0, 120, 60},
               {"60 fps, every other frame 3 ms late", interval / 2, 3 * kMs, 120, 60}};
  int64_t base = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ZelkaRemoteRendererStreamResetFrameTime(s);
    world_.sent.clear();
    for (int i = 0; i < k.frames; ++i) {
      JexVideoFrame f = Frame(640, 360, base + i * k.step + (i % 2 ? k.late : 0));
      ZelkaRemoteRendererStreamSendFrame(s, &f);
      JexVideoFrameDestruct(&f);
    }
    EXPECT_EQ(world_.sent.size(), k.passed);
    base += 10000 * kMs;
  }
  // After a pause of a second the next frame passes and starts new slots:
  // the one 31 ms after it passes, the one 10 ms after that does not.
  world_.sent.clear();
  for (int64_t ms : {40000, 41000, 41031, 41041}) {
    JexVideoFrame f = Frame(640, 360, ms * kMs);
    ZelkaRemoteRendererStreamSendFrame(s, &f);
    JexVideoFrameDestruct(&f);
  }
  EXPECT_EQ(world_.sent.size(), 3u);
  JexSharedVoidPtrDestruct(&handle);
}

// Frames held up and handed over together, more than an interval late, cost
// at most one frame beyond the burst's own, whether the source then keeps
// its old pace or starts a new one from the late frame (the slots started
// again from the late frame's time lost the punctual frames after it too).
TEST_F(ZelkaRemoteRendererTest, PacingKeepsItsSlotsAfterAFrameMoreThanAnIntervalLate) {
  JexSharedVoidPtr handle;
  ZelkaRemoteRendererStream* s = Stream(&handle, ZELKA_SOURCETYPE_INTERACTIVE_VIDEO);
  const int64_t interval = 33333333;
  ZelkaEncoderConfiguration c = Config(640, 360, interval, ZELKA_ENCODERCONFIG_SIZE);
  ZelkaRemoteRendererStreamUpdateEncoderConfiguration(s, &c, nullptr, nullptr);
  struct Case {
    const char* name;
    int held;         // frames from frame 10 on handed over together
    int64_t at;       // ns after frame 10's due time they come
    bool newPace;     // the frames after them keep the late frame's pace
    uint64_t passed;  // of 30
  } cases[] = {
      {"two frames 1.5 intervals late", 2, interval * 3 / 2, false, 29},
      {"three frames 2.2 intervals late", 3, interval * 22 / 10, false, 28},
      {"one frame 0.9 intervals late", 1, interval * 9 / 10, false, 30},
      {"one frame 1.3 intervals late, a new pace after it", 1, interval * 13 / 10, true, 30},
      {"one frame 1.95 intervals late, a new pace after it", 1, interval * 195 / 100, true, 30}};
  int64_t base = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ZelkaRemoteRendererStreamResetFrameTime(s);
    world_.sent.clear();
    for (int i = 0; i < 30; ++i) {
      int64_t t = base + i * interval;
      if (i >= 10 && i < 10 + k.held) t = base + 10 * interval + k.at + (i - 10) * kMs;
      // A new pace: every later frame an interval after the one before,
      // with a ms of jitter either way.
      if (k.newPace && i >= 10 + k.held)
        t = base + 10 * interval + k.at + (i - 10) * interval + (i % 2 ? kMs : -kMs);
      JexVideoFrame f = Frame(640, 360, t);
      ZelkaRemoteRendererStreamSendFrame(s, &f);
      JexVideoFrameDestruct(&f);
    }
    EXPECT_EQ(world_.sent.size(), k.passed);
    base += 10000 * kMs;
  }
  JexSharedVoidPtrDestruct(&handle);
}

TEST_F(ZelkaRemoteRendererTest, PauseStopsCamerasAndKeepsContent) {
  JexSharedVoidPtr camera, content;
  ZelkaRemoteRendererStream* cam = Stream(&camera, ZELKA_SOURCETYPE_INTERACTIVE_VIDEO);
  ZelkaRemoteRendererStream* share = Stream(&content, ZELKA_SOURCETYPE_NONINTERACTIVE_VIDEO);
  ZelkaEncoderConfiguration c = Config(640, 360, 33333333, ZELKA_ENCODERCONFIG_SIZE);
  ZelkaRemoteRendererStreamUpdateEncoderConfiguration(cam, &c, nullptr, nullptr);
  ZelkaRemoteRendererStreamUpdateEncoderConfiguration(share, &c, nullptr, nullptr);
  ASSERT_TRUE(ZelkaRemoteRendererPause(R()));
  ASSERT_TRUE(ZelkaRemoteRendererPause_(R(), false));  // moderator over the application
  EXPECT_FALSE(ZelkaRemoteRendererResume(R()));         // not allowed
  EXPECT_FALSE(ZelkaRemoteRendererPause_(R(), false));  // already paused
  JexVideoFrame f = Frame(640, 360, 0);
  ZelkaRemoteRendererStreamSendFrame(cam, &f);
  ZelkaRemoteRendererStreamSendFrame(share, &f);
  EXPECT_EQ(world_.sent.size(), 1u);  // the content only
  ASSERT_TRUE(ZelkaRemoteRendererResume_(R()));
  EXPECT_FALSE(ZelkaRemoteRendererResume_(R()));
  EXPECT_FALSE(ZelkaRemoteRendererResume(R()));  // not paused
  EXPECT_EQ(world_.events,
            (std::vector<std::string>{"stop cameras", "Paused NotControlledByRemoteEntity",
                                      "restart cameras"}));
  ZelkaRemoteRendererDisable(R());
  ZelkaRemoteRendererStreamResetFrameTime(share);
  ZelkaRemoteRendererStreamSendFrame(share, &f);
  EXPECT_EQ(world_.sent.size(), 1u);
  JexVideoFrameDestruct(&f);
  JexSharedVoidPtrDestruct(&camera);
  JexSharedVoidPtrDestruct(&content);
}

// A stream's share and unshare reach the room (its capabilities go out, and
// an unshare may end the room's media) and run with the renderer's lock let
// go, so that the room's state lock, taken before the renderer's when media
// is enabled, is never waited for under it. Disabled, the renderer shares
// nothing.
TEST_F(ZelkaRemoteRendererTest, ShareAndUnshareRunWithTheRendererLockLetGo) {
  JexSharedVoidPtr camera;
  ZelkaRemoteRendererStream* cam = Stream(&camera, ZELKA_SOURCETYPE_INTERACTIVE_VIDEO);
  world_.probe = R();
  EXPECT_TRUE(ZelkaRemoteRendererStreamEnable(cam));
  EXPECT_TRUE(ZelkaRemoteRendererStreamEnable(cam));  // once
  EXPECT_TRUE(ZelkaRemoteRendererStreamDisable(cam));
  EXPECT_TRUE(ZelkaRemoteRendererStreamDisable(cam));
  ZelkaRemoteRendererDisable(R());
  EXPECT_FALSE(ZelkaRemoteRendererStreamEnable(cam));
  world_.probe = nullptr;
  EXPECT_EQ(world_.events, (std::vector<std::string>{"share free", "unshare free"}));
  JexSharedVoidPtrDestruct(&camera);
}

TEST_F(ZelkaRemoteRendererTest, ContentTypesAndProperties) {
  JexSharedVoidPtr handle;
  ZelkaRemoteRendererStream* s = Stream(&handle, ZELKA_SOURCETYPE_INTERACTIVE_VIDEO);
  EXPECT_TRUE(ZelkaRemoteRendererStreamEnable(s));
  struct Case {
    int32_t type;
    bool flag;
    bool result;
    const char* value;
  };
  const Case cases[] = {
      {ZELKA_SOURCETYPE_INTERACTIVE_VIDEO, true, true, "VideoContentShare"},
      // A shorter value that the old one begins with is still a change.
      {ZELKA_SOURCETYPE_INTERACTIVE_VIDEO, false, true, "VideoContent"},
      {ZELKA_SOURCETYPE_INTERACTIVE_VIDEO, false, false, "VideoContent"},  // unchanged
      {ZELKA_SOURCETYPE_NONINTERACTIVE_VIDEO, true, true, "AppContentHFRShare"},
      {ZELKA_SOURCETYPE_NONINTERACTIVE_VIDEO, false, true, "AppContentShare"},
      {7, false, false, "AppContentShare"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZelkaRemoteRendererStreamUpdateContentType(s, c.type, c.flag), c.result) << c.value;
    ASSERT_EQ(world_.properties.size(), 1u);
    EXPECT_EQ(world_.properties[0].second, c.value);
  }
  EXPECT_TRUE(ZelkaRemoteRendererStreamUpdateSourcePropery(s, "Content", "x"));
  EXPECT_EQ(world_.properties.size(), 2u);  // "Content" is not "ContentType"
  EXPECT_TRUE(ZelkaRemoteRendererStreamSetLowLatencyProfile(s, true));
  EXPECT_FALSE(ZelkaRemoteRendererStreamSetLowLatencyProfile(s, false));

  // Camera control reaches the source (with its presets) and is applied.
  ZelkaCameraControlCapabilities caps;
  ZelkaCameraControlCapabilitiesConstructDefault(&caps, JexMemoryGetAllocator());
  caps.panTiltHasNudge = true;
  caps.hasPresetSupport = true;
  JexVector<ZelkaCameraPreset> presets;
  ZelkaVectorCameraPresetConstructDefault(&presets, JexMemoryGetAllocator());
  ZelkaCameraPreset preset;
  ZelkaCameraPresetConstructDefault(&preset, JexMemoryGetAllocator());
  preset.index = 3;
  JexStringAssignCStr(&preset.name, "Door");
  ASSERT_TRUE(ZelkaVectorCameraPresetPushBack(&presets, &preset));
  world_.events.clear();
  EXPECT_FALSE(ZelkaRemoteRendererStreamSetCameraControlCapabilities(s, nullptr, nullptr));
  EXPECT_TRUE(ZelkaRemoteRendererStreamSetCameraControlCapabilities(s, &caps, &presets));
  EXPECT_TRUE(ZelkaRemoteRendererStreamSetCameraControlCapabilities(s, &caps, nullptr));
  EXPECT_EQ(world_.events, (std::vector<std::string>{"control Camera nudge presets 3:Door", "apply",
                                                     "control Camera nudge presets", "apply"}));
  ZelkaCameraPresetDestruct(&preset);
  ZelkaVectorCameraPresetDestruct(&presets);
  ZelkaCameraControlCapabilitiesDestruct(&caps);
  EXPECT_TRUE(ZelkaRemoteRendererStreamDisable(s));
  JexSharedVoidPtrDestruct(&handle);
}

TEST_F(ZelkaRemoteRendererTest, EncoderConfigurationBeforeAndAfterTheEncoder) {
  JexSharedVoidPtr handle;
  ZelkaRemoteRendererStream* s = Stream(&handle, ZELKA_SOURCETYPE_INTERACTIVE_VIDEO);
  int configured = 0;
  ZelkaRemoteRendererStreamSetConfigurationCallback(
      s, [](const JexSharedVoidPtr*, void* data) { ++*static_cast<int*>(data); }, &configured);
  ZelkaRemoteRendererStreamOnEncoderCreated(s, (void*)"preVP9", &kEncoder);  // nothing stored
  EXPECT_EQ(configured, 0);
  ZelkaEncoderConfiguration c =
      Config(960, 540, 66666666,
             ZELKA_ENCODERCONFIG_SIZE | ZELKA_ENCODERCONFIG_OPERATINGMODE | ZELKA_ENCODERCONFIG_THREADS);
  ZelkaRemoteRendererStreamUpdateEncoderConfiguration(s, &c, nullptr, nullptr);  // no encoder yet
  EXPECT_EQ(configured, 1);
  EXPECT_EQ(ZelkaRemoteRendererStreamGetWidth(s), 960u);
  EXPECT_EQ(s->operatingModeValue.load(), 0u);
  ZelkaRemoteRendererStreamOnEncoderCreated(s, (void*)"preVP9", &kEncoder);
  EXPECT_EQ(s->operatingModeValue.load(), 3u);
  EXPECT_EQ(configured, 2);
  ZelkaEncoderConfiguration zero = Config(0, 540, 66666666, ZELKA_ENCODERCONFIG_SIZE);
  ZelkaRemoteRendererStreamUpdateEncoderConfiguration(s, &zero, nullptr, nullptr);
  EXPECT_EQ(configured, 2);  // over-constrained: not announced
  const JexSharedVoidPtr list[] = {handle};
  EXPECT_EQ(ZelkaRemoteRendererStreamListMinFrameInterval(list, 1), 66666666);
  EXPECT_EQ(ZelkaRemoteRendererStreamListMinFrameInterval(list, 0), INT64_MAX);
  JexSharedVoidPtrDestruct(&handle);
}

}  // namespace

// The call's builder, the accessors, and the stream's statistics after a
// frame dropped and one sent.
TEST_F(ZelkaRemoteRendererTest, CallBuilderAccessorsAndStreamStatistics) {
  JexSharedVoidPtr call;
  ASSERT_NE(ZelkaRemoteRendererConstructForCall(&call, &room_, &kRoom, "call-7",
                                                JexMemoryGetAllocator()),
            nullptr);
  auto* c = static_cast<ZelkaRemoteRenderer*>(call.object);
  EXPECT_FALSE(c->isRoom);
  EXPECT_STREQ(ZelkaRemoteRendererGetId(c), "call-7");
  EXPECT_STREQ(ZelkaRemoteRendererGetName(c), "call-7");
  int mark = 0;
  EXPECT_EQ(ZelkaRemoteRendererGetUserData(c), nullptr);
  ZelkaRemoteRendererSetUserData(c, &mark);
  EXPECT_EQ(ZelkaRemoteRendererGetUserData(c), &mark);
  JexSharedVoidPtrDestruct(&call);
  JexSharedVoidPtr room;
  ASSERT_NE(ZelkaRemoteRendererConstructForRoom(&room, &room_, &kRoom, "room-2",
                                                JexMemoryGetAllocator()),
            nullptr);
  EXPECT_TRUE(static_cast<ZelkaRemoteRenderer*>(room.object)->isRoom);
  JexSharedVoidPtrDestruct(&room);

  JexSharedVoidPtr handle;
  ZelkaRemoteRendererStream* s = Stream(&handle, ZELKA_SOURCETYPE_INTERACTIVE_VIDEO);
  ZelkaRemoteRendererStreamStats stats;
  ZelkaRemoteRendererStreamStatsConstructDefault(&stats, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaRemoteRendererStreamGetStats_(s, &stats));
  EXPECT_EQ(stats.fps, 0u);  // no interval asked yet
  JexVideoFrame early = Frame(1280, 720, 0);
  ZelkaRemoteRendererStreamSendFrame(s, &early);  // dropped
  JexVideoFrameDestruct(&early);
  ZelkaEncoderConfiguration config = Config(640, 360, 33333333, ZELKA_ENCODERCONFIG_SIZE);
  ZelkaRemoteRendererStreamUpdateEncoderConfiguration(s, &config, nullptr, nullptr);
  JexVideoFrame f = Frame(1280, 720, 100 * kMs);
  ZelkaRemoteRendererStreamSendFrame(s, &f);
  JexVideoFrameDestruct(&f);
  ASSERT_TRUE(ZelkaRemoteRendererStreamGetStats_(s, &stats));
  EXPECT_STREQ(JexStringGetCStr(&stats.name), "Camera");
  EXPECT_EQ(stats.width, 640u);
  EXPECT_EQ(stats.height, 360u);
  EXPECT_EQ(stats.fps, 30u);
  EXPECT_EQ(stats.lastWidth, 1280u);
  EXPECT_EQ(stats.framesDropped, 1u);
  ZelkaRemoteRendererStreamStatsDestruct(&stats);
  JexSharedVoidPtrDestruct(&handle);
}

}  // namespace zelkaremoterenderer_test

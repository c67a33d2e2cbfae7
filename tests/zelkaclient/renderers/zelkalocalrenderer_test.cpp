// The virtual local renderer with recording hooks, its streams and the
// animation durations.
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/logcapture.h"
#include "tests/common/devicekinds.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeproperties.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkavideoframe.h"
#include "zelkaapi_device.h"

namespace zelkalocalrenderer_test {

namespace {

// Drives the virtual renderer through hooks that append one line of text per call to the vector
// passed as their context; tests compare the whole vector, so order, number and arguments of the
// calls are checked at once. The base fixture builds one renderer and one fake remote camera, and
// the tests construct streams over the two. Dynamic slots are recorded the same way through a fake
// room. The camera control fixture adds a test clock and a timer manager that runs when a test
// advances it, while the race test at the end uses real time and threads.
std::vector<std::string>* H(void* context) { return static_cast<std::vector<std::string>*>(context); }

// Lines are written as "what token details". The renderer, stream and frame handles are ignored,
// so a test that needs the frame itself brings its own table, as the one with KeptFrames does.
const ZelkaLocalRendererVirtualHooks kHooks = {
    .onSetPosition =
        [](const JexSharedVoidPtr*, int32_t x, int32_t y, uint32_t w, uint32_t h, void* c) {
          H(c)->push_back("position " + std::to_string(x) + "," + std::to_string(y) + " " +
                          std::to_string(w) + "x" + std::to_string(h));
        },
    .onLoudestParticipant =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, bool value, void* c) {
          H(c)->push_back(std::string("loudest ") + (value ? "1" : "0"));
        },
    .onSelectedParticipants = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, JexSizeT count,
                                 uint32_t,
                                 void* c) { H(c)->push_back("selected " + std::to_string(count)); },
    .onAddParticipant = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, void* c) -> void* {
      H(c)->push_back("add participant");
      return nullptr;
    },
    .onRemoveParticipant =
        [](const JexSharedVoidPtr*, const char* id, void* c) {
          H(c)->push_back(std::string("remove participant ") + id);
        },
    .onAddStream = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
                      const JexSharedVoidPtr* device, const JexSharedVoidPtr*,
                      void* c) -> uint64_t {
      // A stream constructed without a participant link reaches the hook with a null participant
      // and is recorded as local.
      H(c)->push_back(std::string("add stream ") + ZelkaDeviceGetNameNative(device) +
                      (participant != nullptr ? " remote" : " local"));
      // The token by which the renderer names this stream in later hooks: 77 comes back in the
      // frame, label and remove lines, which shows that it was stored and passed on.
      return 77;
    },
    .onRemoveStream =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr* device,
           void* c, uint64_t token) {
          H(c)->push_back(std::string("remove stream ") + ZelkaDeviceGetNameNative(device) + " " +
                          std::to_string(token));
        },
    .onFrame = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                  void* c, uint64_t token,
                  const JexSharedVoidPtr*) { H(c)->push_back("frame " + std::to_string(token)); },
    .onLabel =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*, void* c,
           uint64_t token,
           const char* label) { H(c)->push_back("label " + std::to_string(token) + " " + label); },
    .onAudioLevel =
        [](const JexSharedVoidPtr*, const char* id, int32_t level, bool, void* c) {
          H(c)->push_back(std::string("level ") + id + " " + std::to_string(level));
        },
};

// Stands in for the camera behind a device. The device's name is read from here through
// kCameraRow, so it has to outlive the device.
struct FakeSource {
  JexString name;
};
// Only getName is filled in; the other operations of the row are null, so tests must stay clear of
// paths that would need them.
const ZelkaDeviceKindOps kCameraRow = {
    .getName = [](void* o) -> const JexString* { return &static_cast<FakeSource*>(o)->name; }};

// The participant object is the name itself, a C string. The id is "alice-id" whatever the name,
// and the name "Bot" gives application type 3 where others give 0; ParticipantsLevelsAndBots
// relies on that.
const ZelkaRemoteParticipantOps kParticipant = {
    .getName = [](void* o) { return static_cast<const char*>(o); },
    .getId = [](void*) { return "alice-id"; },
    .getApplicationType =
        [](void* o) { return strcmp(static_cast<const char*>(o), "Bot") == 0 ? 3 : 0; },
};

// Holds one virtual renderer named "view-1" and one remote camera device named "Cam". Streams are
// left to the tests, which also have to destruct them before TearDown takes the device and the
// renderer away.
class ZelkaLocalRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaced before the device is built, so that the device's name comes from the fake source.
    JexTestReplaceDeviceKind(ZELKA_DEVICETYPE_RemoteCamera, &kCameraRow);
    ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer_, "view-1", "Raw", &kHooks, &hooks_,
                                                 "", JexMemoryGetAllocator()),
              nullptr);
    JexStringConstructCStr(&source_.name, "Cam", JexMemoryGetAllocator());
    JexSharedVoidPtr object;
    // The deleter is empty because source_ belongs to the fixture: dropping the last reference
    // must not free it. That also lets the local handle go right after the device is built.
    JexSharedVoidPtrConstruct(&object, &source_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    ZelkaDeviceConstructFromRemoteCamera(&device_, &object, JexMemoryGetAllocator());
    JexSharedVoidPtrDestruct(&object);
  }
  // The device goes before the name it reads, and the camera row is restored last so that later
  // tests find the usual one.
  void TearDown() override {
    JexSharedVoidPtrDestruct(&device_);
    JexSharedVoidPtrDestruct(&renderer_);
    JexStringDestruct(&source_.name);
    JexTestRestoreDeviceKind(ZELKA_DEVICETYPE_RemoteCamera);
  }
  ZelkaLocalRenderer* R() { return static_cast<ZelkaLocalRenderer*>(renderer_.object); }
  // The link carries one reference that the caller destructs through link.participant. The name is
  // not copied, so it has to outlive the link; the tests pass string literals.
  ZelkaRemoteParticipantLink Participant(const char* name) {
    ZelkaRemoteParticipantLink link;
    JexSharedVoidPtrConstruct(&link.participant, (void*)name, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    link.operations = &kParticipant;
    return link;
  }

  // The context of kHooks. The renderer holds its address, so it must stay in place until TearDown
  // has destructed renderer_.
  std::vector<std::string> hooks_;
  JexSharedVoidPtr renderer_;
  FakeSource source_;
  JexSharedVoidPtr device_;
};

// Follows one stream from construction to its stop. activity counts the calls of the stream's own
// callback, which tells the source about a new size, while hooks_ records what the application
// would see.
TEST_F(ZelkaLocalRendererTest, StreamsAddedLabelledFedAndRemoved) {
  ZelkaRemoteParticipantLink alice = Participant("Alice");
  int activity = 0;
  JexSharedVoidPtr stream;
  ASSERT_NE(ZelkaLocalRendererStreamConstruct(
                &stream, &renderer_, &alice, &device_, ZELKA_LOCALRENDERERSTREAM_ON,
                [](const JexSharedVoidPtr*, void* data) { ++*static_cast<int*>(data); }, &activity,
                JexMemoryGetAllocator()),
            nullptr);
  auto* s = static_cast<ZelkaLocalRendererStream*>(stream.object);
  // The first label is made from the participant's and the device's name. It causes no label line
  // in hooks_; the later change to "Alice (host)" does.
  EXPECT_STREQ(JexStringGetCStr(&s->label), "Alice - Cam");
  EXPECT_TRUE(ZelkaLocalRendererStreamIsOfRenderer(s, R()));
  ASSERT_TRUE(ZelkaLocalRendererAddStream(R(), &stream));
  ZelkaLocalRendererStreamSetLabel(s, "Alice (host)", true);
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 64, 36, nullptr,
                                                  0, nullptr, JexMemoryGetAllocator(),
                                                  JexMemoryGetAllocator()),
            nullptr);
  ZelkaLocalRendererStreamDeliverFrame(s, &frame);
  EXPECT_EQ(ZelkaLocalRendererStreamGetWidth(s), 64u);
  // Off: frames are dropped.
  ZelkaLocalRendererStreamSetStaticPosition(s, 640, 360, 0, ZELKA_LOCALRENDERERSTREAM_OFF);
  ZelkaLocalRendererStreamDeliverFrame(s, &frame);
  // The position above was given an interval of 0, yet 33333333 ns is read back, which is about 30
  // frames a second.
  EXPECT_EQ(ZelkaLocalRendererStreamGetFrameInterval(s), 33333333);
  // Placement: a size change reaches the source, an interval change alone
  // does not.
  ZelkaLocalRendererSetStreamPosition(s, 0, 0, 1280, 720, 33333333);
  ZelkaLocalRendererSetStreamPosition(s, 0, 0, 1280, 720, 66666666);
  EXPECT_EQ(activity, 1);
  EXPECT_TRUE(ZelkaLocalRendererStreamStop(&stream));
  // s may still be used here because the test's handle keeps the stream alive after the stop.
  ZelkaLocalRendererStreamDeliverFrame(s, &frame);  // no longer shown
  JexVideoFrameDestruct(&frame);
  JexSharedVoidPtrDestruct(&stream);
  // Three frames were delivered but one line is expected: the frame sent while the stream was off
  // and the one sent after the stop leave no trace.
  EXPECT_EQ(hooks_, (std::vector<std::string>{"add stream Cam remote", "label 77 Alice (host)",
                                              "frame 77", "remove stream Cam 77"}));
  JexSharedVoidPtrDestruct(&alice.participant);
}

// The stream's statistics carry the spatial layers its decoder named on the
// last frame (0 until a frame names them; a frame naming none keeps them).
TEST_F(ZelkaLocalRendererTest, StreamStatsNameTheFramesSpatialLayers) {
  ZelkaRemoteParticipantLink alice = Participant("Alice");
  JexSharedVoidPtr stream;
  ASSERT_NE(ZelkaLocalRendererStreamConstruct(&stream, &renderer_, &alice, &device_,
                                              ZELKA_LOCALRENDERERSTREAM_ON, nullptr, nullptr,
                                              JexMemoryGetAllocator()),
            nullptr);
  auto* s = static_cast<ZelkaLocalRendererStream*>(stream.object);
  // Reads the two layer counts through a fresh statistics record, copying them out before the
  // record is destructed.
  auto layers = [&]() {
    ZelkaLocalRendererStreamStats stats;
    ZelkaLocalRendererStreamStatsConstructDefault(&stats, JexMemoryGetAllocator());
    EXPECT_TRUE(ZelkaLocalRendererStreamGetStats(s, &stats));
    std::pair<uint64_t, uint64_t> out{stats.activeSpatialLayers, stats.maxSpatialLayers};
    ZelkaLocalRendererStreamStatsDestruct(&stats);
    return out;
  };
  // Builds a 64x36 frame, with layer information if named. The frame is returned by value with its
  // reference, and the caller destructs it.
  auto frame = [](bool named, JexSizeT active, JexSizeT max) {
    JexVideoFrame f;
    EXPECT_NE(JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("I420"), 64, 36, nullptr, 0,
                                                    nullptr, JexMemoryGetAllocator(),
                                                    JexMemoryGetAllocator()),
              nullptr);
    if (named) {
      EXPECT_TRUE(JexVideoFrameSetSpatialLayerInfo(&f, active, max, 0));
    }
    return f;
  };
  using Layers = std::pair<uint64_t, uint64_t>;
  EXPECT_EQ(layers(), Layers(0, 0));
  // The steps build on each other, as they run on one stream. The fourth names nothing and still
  // sees {2, 3} from the third. The fifth replaces both numbers with 1, so the maximum is that of
  // the last naming frame and not the highest seen.
  const struct {
    bool named;
    JexSizeT active, max;
    Layers expected;
  } steps[] = {
      {false, 0, 0, {0, 0}},
      {true, 3, 3, {3, 3}},
      {true, 2, 3, {2, 3}},  // the top layer no longer arrives
      {false, 0, 0, {2, 3}},
      {true, 1, 1, {1, 1}},
  };
  for (const auto& step : steps) {
    JexVideoFrame f = frame(step.named, step.active, step.max);
    ZelkaLocalRendererStreamDeliverFrame(s, &f);
    JexVideoFrameDestruct(&f);
    EXPECT_EQ(layers(), step.expected);
  }
  JexSharedVoidPtrDestruct(&stream);
  JexSharedVoidPtrDestruct(&alice.participant);
}

TEST_F(ZelkaLocalRendererTest, BestFormatOverStreams) {
  JexSharedVoidPtr streams[3];
  // The largest stream is off and the larger of the two others has the longer interval, so that a
  // wrong choice of size, state or interval shows in the result.
  const struct {
    uint32_t w, h;
    int64_t interval;
    int32_t state;
  } placed[3] = {{640, 360, 33333333, ZELKA_LOCALRENDERERSTREAM_AUTO},
                 {1280, 720, 66666666, ZELKA_LOCALRENDERERSTREAM_AUTO},
                 {1920, 1080, 33333333, ZELKA_LOCALRENDERERSTREAM_OFF}};
  for (int i = 0; i < 3; ++i) {
    // The streams have no participant. The state 1 given here is replaced by the position set
    // next.
    ASSERT_NE(ZelkaLocalRendererStreamConstruct(&streams[i], &renderer_, nullptr, &device_, 1,
                                                nullptr, nullptr, JexMemoryGetAllocator()),
              nullptr);
    ZelkaLocalRendererStreamSetStaticPosition(
        static_cast<ZelkaLocalRendererStream*>(streams[i].object), placed[i].w, placed[i].h,
        placed[i].interval, placed[i].state);
  }
  // Starting values for the search: no size yet, and the longest possible interval.
  uint32_t w = 0, h = 0;
  int64_t interval = INT64_MAX;
  EXPECT_EQ(ZelkaLocalRendererStreamsGetBestFormat(streams, 3, &w, &h, &interval),
            ZELKA_LOCALRENDERERSTREAM_AUTO);
  // 1920x1080 is passed over because it is off, and 1280 beats 640. The interval comes from the
  // same stream as the size: 66666666, although the smaller stream asks for the shorter 33333333.
  EXPECT_EQ(w, 1280u);
  EXPECT_EQ(interval, 66666666);
  EXPECT_TRUE(ZelkaLocalRendererHasActiveStream(streams, 3));
  // Looks at the third stream alone, which is off.
  EXPECT_FALSE(ZelkaLocalRendererHasActiveStream(streams + 2, 1));
  for (auto& s : streams) JexSharedVoidPtrDestruct(&s);
}

// What a frame hook kept: copies of the handles it was given.
struct KeptFrames {
  // Guards kept and seen, since the hook runs on two threads at once in the second half of the
  // test.
  std::mutex lock;
  std::vector<JexSharedVoidPtr> kept;
  // Addresses for comparison only. They hold no reference and must not be followed, as the wrapper
  // may be gone or in use for another frame.
  std::vector<const void*> seen;  // the wrapper of each call
  std::atomic<int> calls{0};
  // True: calls 0, 2, 4 and so on keep their frame. False: frames are just counted. It is switched
  // while no delivering thread runs.
  bool keepEveryOther = true;
};

TEST_F(ZelkaLocalRendererTest, AHookMayKeepFramesWhileOthersReuseOneWrapper) {
  static const ZelkaLocalRendererVirtualHooks kKeep = [] {
    // The remaining hooks stay null, so this renderer has to do without them when the stream is
    // added and removed.
    ZelkaLocalRendererVirtualHooks h = {};
    h.onFrame = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                   void* c, uint64_t, const JexSharedVoidPtr* frame) {
      auto* k = static_cast<KeptFrames*>(c);
      std::lock_guard<std::mutex> hold(k->lock);
      k->seen.push_back(frame->object);
      // The test on keepEveryOther comes first, so in counting mode this fetch_add is skipped and
      // the one in the other branch counts the call. Either way a call is counted once.
      if (k->keepEveryOther && k->calls.fetch_add(1) % 2 == 0) {
        k->kept.emplace_back();
        // The copy takes a reference of its own, which keeps the wrapper from being lent again
        // after the hook returns.
        JexSharedVoidPtrConstructCopy(&k->kept.back(), frame);
      } else if (!k->keepEveryOther) {
        k->calls.fetch_add(1);
      }
    };
    return h;
  }();
  KeptFrames keep;
  JexSharedVoidPtr renderer, stream;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer, "view-2", "Raw", &kKeep, &keep, "",
                                               JexMemoryGetAllocator()),
            nullptr);
  ASSERT_NE(ZelkaLocalRendererStreamConstruct(&stream, &renderer, nullptr, &device_,
                                              ZELKA_LOCALRENDERERSTREAM_ON, nullptr, nullptr,
                                              JexMemoryGetAllocator()),
            nullptr);
  ASSERT_TRUE(ZelkaLocalRendererAddStream(static_cast<ZelkaLocalRenderer*>(renderer.object),
                                          &stream));
  auto* s = static_cast<ZelkaLocalRendererStream*>(stream.object);
  auto deliver = [&](uint32_t width) {
    JexVideoFrame frame;
    ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), width, 36,
                                                    nullptr, 0, nullptr, JexMemoryGetAllocator(),
                                                    JexMemoryGetAllocator()),
              nullptr);
    ZelkaLocalRendererStreamDeliverFrame(s, &frame);
    JexVideoFrameDestruct(&frame);  // a kept wrapper holds its own reference
  };
  // Widths 16, 32, 48, 64, 80 and 96. Calls 0, 2 and 4 are kept, so the kept widths are 16, 48 and
  // 80, or 16 + 32 * i.
  for (uint32_t i = 0; i < 6; ++i) deliver(16 + 16 * i);
  ASSERT_EQ(keep.seen.size(), 6u);
  ASSERT_EQ(keep.kept.size(), 3u);
  // Each kept frame still carries its own size and pixels.
  for (size_t i = 0; i < keep.kept.size(); ++i) {
    auto* x = static_cast<ZelkaVideoFrame*>(keep.kept[i].object);
    EXPECT_EQ(ZelkaVideoFrameGetWidth(x), 16u + 32u * i);
    // Writes to the last byte of the Y plane, which touches memory that would be gone if the kept
    // wrapper did not hold the pixels.
    ZelkaVideoFrameGetDataY(x)[ZelkaVideoFrameGetSizeY(x) - 1] = 1;
  }
  // A kept wrapper is never handed out again; one not kept is.
  EXPECT_NE(keep.seen[0], keep.seen[2]);
  // The second frame was not kept, so its wrapper serves the third as well. The first was kept, so
  // the third cannot have that one.
  EXPECT_EQ(keep.seen[1], keep.seen[2]);
  // The test owns these references. Clearing the vector afterwards just drops the emptied handles.
  for (auto& k : keep.kept) JexSharedVoidPtrDestruct(&k);
  keep.kept.clear();

  // Two threads delivering at once: one lends, the other wraps on its own.
  keep.keepEveryOther = false;
  keep.calls = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) deliver(32);
    });
  for (auto& t : threads) t.join();
  // 2 threads times 200 frames: with both delivering at once, no call may be lost or doubled.
  EXPECT_EQ(keep.calls.load(), 400);
  // The stream leaves the renderer before either handle goes. keep is declared before both and so
  // outlives the last possible hook call.
  ZelkaLocalRendererRemoveStream(static_cast<ZelkaLocalRenderer*>(renderer.object), &stream);
  JexSharedVoidPtrDestruct(&stream);
  JexSharedVoidPtrDestruct(&renderer);
}

TEST_F(ZelkaLocalRendererTest, ParticipantsLevelsAndBots) {
  // The name "Bot" makes kParticipant report application type 3. The stream is then accepted
  // without an "add stream" line, while the participant itself is still announced.
  ZelkaRemoteParticipantLink bot = Participant("Bot");
  JexSharedVoidPtr stream;
  ASSERT_NE(ZelkaLocalRendererStreamConstruct(&stream, &renderer_, &bot, &device_, 1, nullptr,
                                              nullptr, JexMemoryGetAllocator()),
            nullptr);
  EXPECT_TRUE(ZelkaLocalRendererAddStream(R(), &stream));  // accepted, not shown
  ZelkaLocalRendererAddParticipant(R(), &bot);
  ZelkaLocalRendererSetAudioLevel(R(), "alice-id", -20, true);
  ZelkaLocalRendererSelectedParticipantsChanged(R(), &bot.participant, 1, 0);
  ZelkaLocalRendererLoudestParticipantChanged(R(), &bot.participant, true);
  ZelkaLocalRendererRemoveParticipant(R(), "alice-id");
  EXPECT_TRUE(ZelkaLocalRendererSetPosition(R(), 1, 2, 640, 480));
  // A virtual renderer refuses to pin and reports nothing to the hooks, so this call has no line
  // in the list below.
  EXPECT_FALSE(ZelkaLocalRendererPinParticipant(R(), &bot.participant, true));
  EXPECT_TRUE(ZelkaLocalRendererCheckIfViewId(R(), "view-1"));
  EXPECT_FALSE(ZelkaLocalRendererCheckIfViewId(R(), "view-2"));
  // The renderer starts out paused and stays so until it is resumed.
  EXPECT_TRUE(ZelkaLocalRendererIsPaused(R()));
  ZelkaLocalRendererResume(R());
  EXPECT_FALSE(ZelkaLocalRendererIsPaused(R()));
  JexSharedVoidPtrDestruct(&stream);
  EXPECT_EQ(hooks_, (std::vector<std::string>{"add participant", "level alice-id -20",
                                              "selected 1", "loudest 1",
                                              "remove participant alice-id",
                                              "position 1,2 640x480"}));
  // The capture begins after the calls above, so its count covers just the three that follow.
  JexTestLogCapture log({.filter = "warning@ZelkaLocalRenderer", .category = "ZelkaLocalRenderer"});
  // Drawing options have no meaning for a virtual renderer. Each of the three calls logs one
  // warning, and the two that return a value return false.
  ZelkaLocalRendererShow(R());
  EXPECT_FALSE(ZelkaLocalRendererSetAnimationSpeed(R(), 50));
  EXPECT_FALSE(ZelkaLocalRendererSetRemoteWindowSharePinMode(R(), true));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "The selected option for the virtual renderer is not valid"),
            3);
  JexSharedVoidPtrDestruct(&bot.participant);
}

// Every renderer built applies 50: the durations stay at half of what was
// loaded, and 200 counts as 100.
TEST(ZelkaLocalRendererAnimationTest, SpeedAppliesToTheLoadedDurations) {
  // Applied twice on purpose: if the speed worked on the current values instead of the loaded
  // ones, 1000 would become 500 and then 250. Index 0 stays at 500, and index 5 at 1500 out of
  // 3000.
  ZelkaLocalRendererApplyAnimationSpeed_(50);
  ZelkaLocalRendererApplyAnimationSpeed_(50);
  EXPECT_EQ(ZelkaLocalRendererGetAnimationDuration(0), 500u);
  EXPECT_EQ(ZelkaLocalRendererGetAnimationDuration(5), 1500u);
  ZelkaLocalRendererApplyAnimationSpeed_(200);
  // At 200, capped to 100, the loaded value itself is returned. It also shows that an earlier 50
  // does not stick.
  EXPECT_EQ(ZelkaLocalRendererGetAnimationDuration(2), 500u);
  // Index 6 has no duration and yields 0 instead of reading past the table.
  EXPECT_EQ(ZelkaLocalRendererGetAnimationDuration(6), 0u);
}

}  // namespace

namespace {

// Shared by the tests' room operations, which ignore their object argument. It outlives a single
// test, so it is cleared before use.
std::vector<std::string> roomCalls;
const ZelkaLocalRendererDynamicRoomOps kRoom = {
    .hideSlot = [](void*, uint32_t slot) { roomCalls.push_back("hide " + std::to_string(slot)); },
    .showSlot =
        [](void*, uint32_t slot, uint32_t w, uint32_t h, int64_t interval) {
          // The interval in nanoseconds is written as whole frames a second: 1000000000 / 33333333
          // gives 30 and 1000000000 / 66666666 gives 15. A slot may be shown with a positive
          // interval only, or this would divide by zero.
          roomCalls.push_back("show " + std::to_string(slot) + " " + std::to_string(w) + "x" +
                              std::to_string(h) + "@" + std::to_string(1000000000 / interval));
        },
    .showSelected = [](void*,
                       uint32_t slot) { roomCalls.push_back("selected " + std::to_string(slot)); },
    .updateGenerationStats =
        [](void*, uint32_t slot, bool show) {
          roomCalls.push_back("stats " + std::to_string(slot) + (show ? " shown" : " hidden"));
        },
    .refreshResources = [](void*) { roomCalls.push_back("refresh"); },
};

// The layout's decisions: static entries reach their streams (an interval
// change alone does not reach the source), dynamic slots reach the room.
TEST_F(ZelkaLocalRendererTest, SinkConfigurationToStreamsAndSlots) {
  // Counts how often the stream's source is told of a change, as in
  // StreamsAddedLabelledFedAndRemoved.
  int activity = 0;
  JexSharedVoidPtr stream;
  ASSERT_NE(ZelkaLocalRendererStreamConstruct(
                &stream, &renderer_, nullptr, &device_, ZELKA_LOCALRENDERERSTREAM_ON,
                [](const JexSharedVoidPtr*, void* data) { ++*static_cast<int*>(data); }, &activity,
                JexMemoryGetAllocator()),
            nullptr);
  auto* s = static_cast<ZelkaLocalRendererStream*>(stream.object);
  // An entry with a size. It names no interval, and the stream ends up with 33333333 ns.
  const ZelkaLocalRendererStaticEntry sized = {&stream, 1, true, 640, 360};
  ZelkaLocalRendererOnSinkConfigChanged_(R(), &sized, 1, nullptr, 0);
  EXPECT_EQ(activity, 1);
  EXPECT_EQ(ZelkaLocalRendererStreamGetFrameInterval(s), 33333333);
  // 15 frames a second at the same 640x360: the stream's interval changes but its source is not
  // called, so activity stays at 1.
  ZelkaLocalRendererSetStreamParameters(R(), s, 640, 360, 15, 1);  // interval only
  EXPECT_EQ(activity, 1);
  // The same stream without a size. Losing the size counts as a change, so the source is called
  // again, and the interval becomes INT64_MAX, meaning that no frame is asked for by time.
  const ZelkaLocalRendererStaticEntry unsized = {&stream, 1, false, 0, 0};
  ZelkaLocalRendererOnSinkConfigChanged_(R(), &unsized, 1, nullptr, 0);
  EXPECT_EQ(activity, 2);
  EXPECT_EQ(ZelkaLocalRendererStreamGetFrameInterval(s), INT64_MAX);
  EXPECT_TRUE(ZelkaLocalRendererStreamIsActive(s));  // ON without a size still counts

  // Slots: without a room only a debug line; with one, shows and hides.
  roomCalls.clear();
  ZelkaLocalRendererSetGenerationParameters(R(), 640, 360, 30, 1);
  EXPECT_TRUE(roomCalls.empty());
  JexSharedVoidPtr room;
  // The object merely has to be a valid pointer, since the room operations do not look at it. The
  // empty deleter leaves roomCalls alone.
  JexSharedVoidPtrConstruct(&room, &roomCalls, JexMemoryGetAllocator(),
                            [](void*, JexAllocator*) {});
  ZelkaLocalRendererSetDynamicRoom(R(), &room, &kRoom);
  // Slot 0 is to be shown at 1280x720, slot 1 to be hidden.
  const ZelkaLocalRendererDynamicEntry slots[] = {{0, true, true, 1280, 720},
                                                  {1, false, false, 0, 0}};
  ZelkaLocalRendererOnSinkConfigChanged_(R(), nullptr, 0, slots, 2);
  ZelkaLocalRendererSetGenerationParameters(R(), 640, 360, 0, 2);  // rate 0 hides
  // No size and no interval: the slot is hidden, and the call still returns true.
  EXPECT_TRUE(ZelkaLocalRendererSetDynamicGenerationPosition(R(), 1, 0, 0, 0, 0, 0));
  EXPECT_TRUE(ZelkaLocalRendererSetDynamicGenerationPosition(R(), 3, 0, 0, 320, 180, 66666666));
  // Each slot gets a show or hide line followed by its statistics line, and each call ends with
  // one refresh. The configuration with two slots therefore refreshes once, after both, while the
  // three single calls refresh once each.
  EXPECT_EQ(roomCalls,
            (std::vector<std::string>{"show 0 1280x720@30", "stats 0 shown", "hide 1",
                                      "stats 1 hidden", "refresh", "hide 2", "stats 2 hidden",
                                      "refresh", "hide 1", "stats 1 hidden", "refresh",
                                      "show 3 320x180@15", "stats 3 shown", "refresh"}));
  // The renderer lets go of the room before the test drops its own handle.
  ZelkaLocalRendererSetDynamicRoom(R(), nullptr, nullptr);
  JexSharedVoidPtrDestruct(&room);
  JexSharedVoidPtrDestruct(&stream);
}

}  // namespace

namespace {

// One command vector of a single command of the kind named.
struct LrCommands {
  // Unknown kinds leave the list empty. "pan" and "focus" both become nudges and differ just in
  // the name passed on; a relative pan carries value as its pan part and 0 as its tilt.
  explicit LrCommands(const std::string& kind, int value) {
    JexAllocator* a = JexMemoryGetAllocator();
    JexVectorCameraCommandConstructDefault(&list, a);
    JexCameraCommand c;
    bool made = false;
    if (kind == "pan" || kind == "focus") {
      JexCameraNudge n;
      JexCameraNudgeConstruct(&n, kind.c_str(), value, a);
      made = JexCameraCommandConstructNudge(&c, &n, a) != nullptr;
      JexCameraNudgeDestruct(&n);
    } else if (kind == "relative pan") {
      JexCameraRelativePanTilt r;
      JexCameraRelativePanTiltConstruct(&r, value, 0, 500);
      made = JexCameraCommandConstructRelativePanTilt(&c, &r, a) != nullptr;
    } else if (kind == "relative zoom") {
      JexCameraRelativeZoom r;
      JexCameraRelativeZoomConstruct(&r, value, 500);
      made = JexCameraCommandConstructRelativeZoom(&c, &r, a) != nullptr;
    } else if (kind == "preset") {
      JexCameraActivatePreset p;
      JexCameraActivatePresetConstruct(&p, value, a);
      made = JexCameraCommandConstructActivatePreset(&c, &p, a) != nullptr;
    }
    // c is constructed only when made is true, so pushing and destructing it depend on that.
    if (made) {
      JexVectorCameraCommandPushBack(&list, &c);
      JexCameraCommandDestruct(&c);
    }
  }
  ~LrCommands() { JexVectorCameraCommandDestruct(&list); }
  JexVector<JexCameraCommand> list;
};

// One millisecond in nanoseconds, the unit of JexTime.
constexpr JexTime kLrMs = 1000000;

// Puts the stream's repetition under the test's control: time stands still until Advance moves it,
// and timers run on the test's own thread. heard_ therefore needs no lock.
class ZelkaLocalRendererCameraControlTest : public ZelkaLocalRendererTest {
 protected:
  void SetUp() override {
    // The clock starts first, so that the timer manager and whatever it schedules go by test time
    // from the beginning. The start is 1000 seconds, well away from 0.
    JexTimeTestClockStart(1000 * 1000 * kLrMs);
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 8, 1, JexMemoryGetAllocator()), nullptr);
    // Set before a stream exists, so that the repeat timer is created in timers_ and not in a
    // manager with a thread of its own.
    ZelkaLocalRendererStreamSetTimerManager_(&timers_);
    ZelkaLocalRendererTest::SetUp();
    ASSERT_NE(ZelkaLocalRendererStreamConstruct(&stream_, &renderer_, nullptr, &device_,
                                                ZELKA_LOCALRENDERERSTREAM_ON, nullptr, nullptr,
                                                JexMemoryGetAllocator()),
              nullptr);
    // Controls not shown: the fake camera has no capabilities to read.
    ZelkaLocalRendererStreamSetCameraControl(
        &stream_, false,
        [](const JexSharedVoidPtr*, void* data, const JexVector<JexCameraCommand>* commands) {
          // Records the type of the first command, or -1 for an empty list; the test below uses
          // just the number of entries.
          auto* heard = static_cast<std::vector<int32_t>*>(data);
          heard->push_back(commands->begin != commands->end ? commands->begin->type : -1);
        },
        &heard_);
  }
  // Undoes SetUp backwards. The stream has to go while timers_ still exists, because its repeat
  // timer lives there, and the clock stops after the timers are gone.
  void TearDown() override {
    JexSharedVoidPtrDestruct(&stream_);
    ZelkaLocalRendererTest::TearDown();
    ZelkaLocalRendererStreamSetTimerManager_(nullptr);
    JexTimerManagerDestructExternal(&timers_);
    JexTimeTestClockStop();
  }
  // Moves the clock and then runs what has become due, without waiting. Moving the clock alone
  // would deliver nothing.
  void Advance(JexTime ns) {
    JexTimeTestClockAdvance(ns);
    JexTimerManagerExecute(&timers_, 0);
  }
  JexTimerManager timers_;
  JexSharedVoidPtr stream_;
  std::vector<int32_t> heard_;
};

// Each row: commands given (by the tile or the application), then how many
// deliveries 350 ms later (the first is the call itself).
TEST_F(ZelkaLocalRendererCameraControlTest, ContinuousMovesRepeatEvery100msUntilTheNextCommands) {
  // fromTiles chooses the entry point: true sends the commands as the renderer's own tiles do,
  // false as the application does.
  struct Row {
    const char* kind;
    int value;
    bool fromTiles;
    size_t deliveries;
  } rows[] = {
      {"pan", 1, true, 4},            // a tile's nudge repeats
      {"pan", 1, false, 1},           // the application's is delivered once
      {"pan", 0, true, 1},            // no step: not a move
      {"focus", 2, true, 1},          // not a pan, tilt or zoom
      {"relative pan", -1, false, 4},  // relative moves repeat from either
      {"relative pan", 0, true, 1},
      {"relative zoom", 3, true, 4},
      {"preset", 2, true, 1},
  };
  for (const Row& row : rows) {
    heard_.clear();
    LrCommands commands(row.kind, row.value);
    if (row.fromTiles) {
      ZelkaLocalRendererCameraControlEvent_(&stream_, &commands.list, true);
    } else {
      ASSERT_TRUE(ZelkaLocalRendererVirtualCameraControl(&stream_, &commands.list));
    }
    // 350 ms in steps of 50, so each due time is reached in a step of its own. A move is heard at
    // 0, 100, 200 and 300 ms, which makes 4; anything else is heard once.
    for (int i = 0; i < 7; ++i) Advance(50 * kLrMs);
    EXPECT_EQ(heard_.size(), row.deliveries) << row.kind << " " << row.value;
    // Commands without a move end any repetition.
    LrCommands stop("preset", 0);
    ZelkaLocalRendererCameraControlEvent_(&stream_, &stop.list, true);
    const size_t after = heard_.size();
    // Long enough for three more repeats if the timer were still running.
    Advance(300 * kLrMs);
    EXPECT_EQ(heard_.size(), after) << row.kind;
  }
  // A stream that goes while repeating stops its timer with it.
  LrCommands move("relative zoom", 1);
  ZelkaLocalRendererCameraControlEvent_(&stream_, &move.list, true);
  // The last reference goes while a repeat is pending. A timer left behind would call into a
  // stream that no longer exists.
  JexSharedVoidPtrDestruct(&stream_);
  // Leaves a valid empty handle for TearDown, which destructs stream_ again.
  JexSharedVoidPtrConstructDefault(&stream_);
  const size_t before = heard_.size();
  Advance(300 * kLrMs);
  EXPECT_EQ(heard_.size(), before);
}

// The repeat races new commands from another thread and the stream's
// release on its own timer thread (run under ThreadSanitizer).
TEST(ZelkaLocalRendererCameraControlRace, RepeatsAgainstCommandsAndRelease) {
  // The fixture is not used, as it would run the timers on the test's thread. kHooks gets a null
  // context here, which the hooks could not write to, so the streams are never added to the
  // renderer.
  JexSharedVoidPtr renderer;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer, "race", "Race", &kHooks, nullptr, "",
                                               JexMemoryGetAllocator()),
            nullptr);
  JexTestReplaceDeviceKind(ZELKA_DEVICETYPE_RemoteCamera, &kCameraRow);
  FakeSource source;
  JexStringConstructCStr(&source.name, "Cam", JexMemoryGetAllocator());
  JexSharedVoidPtr object, device;
  JexSharedVoidPtrConstruct(&object, &source, JexMemoryGetAllocator(), [](void*, JexAllocator*) {});
  ZelkaDeviceConstructFromRemoteCamera(&device, &object, JexMemoryGetAllocator());
  JexSharedVoidPtrDestruct(&object);
  // Static so that the callback, a lambda without captures, can reach it, and atomic because
  // commands and repeats arrive on different threads.
  static std::atomic<int> calls{0};
  // The pauses below cycle through 0, 40, 80 ms and 0, 30, 60, 90 ms. As 3 and 4 share no factor,
  // 12 rounds meet each pair of them once.
  for (int round = 0; round < 12; ++round) {
    JexSharedVoidPtr stream;
    ASSERT_NE(ZelkaLocalRendererStreamConstruct(&stream, &renderer, nullptr, &device,
                                                ZELKA_LOCALRENDERERSTREAM_ON, nullptr, nullptr,
                                                JexMemoryGetAllocator()),
              nullptr);
    ZelkaLocalRendererStreamSetCameraControl(
        &stream, false, [](const JexSharedVoidPtr*, void*, const JexVector<JexCameraCommand>*) {
          ++calls;
        },
        nullptr);
    LrCommands move("relative pan", 1), stop("preset", 1);
    ZelkaLocalRendererCameraControlEvent_(&stream, &move.list, true);
    std::thread other([&] {
      for (int i = 0; i < 5; ++i) {
        // Moves at i = 0, 2 and 4, stops at 1 and 3. The last one is a move, so a repetition is
        // running when the thread ends.
        ZelkaLocalRendererCameraControlEvent_(&stream, i % 2 ? &stop.list : &move.list, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 * 40));
      }
    });
    // After the join nobody else sends commands, so the release below competes with the timer's
    // thread alone.
    other.join();
    // Released while its repeat may be due: the timer's thread may hold the
    // last reference for a moment and hands it on.
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 30));
    JexSharedVoidPtrDestruct(&stream);
  }
  // A stream's last reference may still be in a clean-up, so these are joined before the device,
  // the renderer and the name go.
  ZelkaExecutorJoinCleanUps(true);
  // A loose bound, independent of timing: each round sends 1 + 5 commands directly, 72 in all, and
  // repeats come on top.
  EXPECT_GT(calls.load(), 20);
  JexSharedVoidPtrDestruct(&device);
  JexSharedVoidPtrDestruct(&renderer);
  JexStringDestruct(&source.name);
  JexTestRestoreDeviceKind(ZELKA_DEVICETYPE_RemoteCamera);
}

}  // namespace

}  // namespace zelkalocalrenderer_test

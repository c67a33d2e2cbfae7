// Remote window shares against a fake participant and remote source, shown
// in a virtual renderer, with the first-frame watch on the test clock.
#include "jex/zelkaclient/devices/zelkaremotewindowshare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "tests/common/lentblocks.h"

namespace zelkaremotewindowshare_test {

namespace {

// Clock values and frame intervals in these tests are in nanoseconds.
constexpr int64_t kSecond = 1000000000;

// The source, the participant and the renderer hook all write to this one list, so a test can
// check the order of requests, removals and rendered frames against each other. The timers live
// here because the participant table hands out their address.
struct World {
  std::vector<std::string> events;
  JexTimerManager timers;
};

World* W(void* o) { return static_cast<World*>(o); }

const ZelkaRemoteSourceOps kSource = {
    .getName = [](void*) { return "Screen"; },
    .getId = [](void*) { return "share-1"; },
    .hideStatic = [](void* o) { W(o)->events.push_back("hide static"); },
};

const ZelkaRemoteParticipantOps kParticipant = {
    .getName = [](void*) { return "Bob"; },
    .getId = [](void*) { return "bob-id"; },
    .getApplicationType = [](void*) { return 0; },
    .changeStaticSourceCount =
        [](void* o, int32_t delta) { W(o)->events.push_back("static " + std::to_string(delta)); },
    .requestStaticSource =
        [](void* o, uint32_t w, uint32_t h, int64_t interval, void*) {
          // The interval is logged as a frame rate by whole division: 1000000000 / 66666666 gives
          // 15. An interval of zero or less is logged as 0 and never divided by.
          W(o)->events.push_back("request " + std::to_string(w) + "x" + std::to_string(h) + "@" +
                                 std::to_string(interval > 0 ? kSecond / interval : 0));
          return true;
        },
    .removeStaticSource =
        [](void* o, const char* id) { W(o)->events.push_back(std::string("remove ") + id); },
    .getTimerManager = [](void* o) { return &W(o)->timers; },
    .reportInCallEvent =
        [](void* o, const char* eventClass, const char* code, const char* description) {
          W(o)->events.push_back(std::string(eventClass) + " " + code + " " + description);
          return true;
        },
};

// The empty initialiser leaves every hook null except onFrame.
ZelkaLocalRendererVirtualHooks Hooks() {
  ZelkaLocalRendererVirtualHooks hooks = {};
  hooks.onFrame = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                     void* c, uint64_t, const JexSharedVoidPtr*) {
    // Here c is the context pointer given when the renderer was constructed, which is the
    // fixture's World.
    W(c)->events.push_back("rendered");
  };
  return hooks;
}

// Runs a share on the test clock with timers that the test itself executes, so ten seconds of
// waiting take no real time and expiry happens at a known step.
class ZelkaRemoteWindowShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that the timer manager and the share read test time from the start.
    JexTimeTestClockStart(1000 * kSecond);
    ASSERT_NE(JexTimerManagerConstructExternal(&world_.timers, 8, 1, JexMemoryGetAllocator()),
              nullptr);
    const ZelkaLocalRendererVirtualHooks hooks = Hooks();
    ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer_, "v", "Raw", &hooks, &world_, "",
                                                 JexMemoryGetAllocator()),
              nullptr);
    ZelkaRemoteSourceLink source;
    ZelkaRemoteParticipantLink participant;
    JexSharedVoidPtrConstruct(&source.source, &world_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    source.operations = &kSource;
    JexSharedVoidPtrConstruct(&participant.participant, &world_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    participant.operations = &kParticipant;
    ASSERT_NE(ZelkaRemoteWindowShareConstruct(&share_, &source, &participant,
                                              JexMemoryGetAllocator()),
              nullptr);
    // The local references are given up as soon as the share is built. The World behind them is a
    // fixture member and their release callbacks are empty, so it is not freed here.
    JexSharedVoidPtrDestruct(&source.source);
    JexSharedVoidPtrDestruct(&participant.participant);
    JexVideoFrameConstructFromKnownFormat(&frame_, JexVideoFourcc("I420"), 32, 16, nullptr, 0,
                                          nullptr, JexMemoryGetAllocator(),
                                          JexMemoryGetAllocator());
  }
  void TearDown() override {
    JexVideoFrameDestruct(&frame_);
    // The share is disabled before its handle is released, and the timers are destructed only
    // after the share and the renderer. A test may have disabled it already; the second call then
    // returns false, which does not matter here.
    ZelkaRemoteWindowShareDisable(S());
    JexSharedVoidPtrDestruct(&share_);
    JexSharedVoidPtrDestruct(&renderer_);
    JexTimerManagerDestructExternal(&world_.timers);
    JexTimeTestClockStop();
  }
  ZelkaRemoteWindowShare* S() { return static_cast<ZelkaRemoteWindowShare*>(share_.object); }
  // Both steps are needed: the first only moves the time, the second runs on this thread whatever
  // has fallen due. Timers are looked at once, after the whole jump.
  void Advance(int64_t ns) {
    JexTimeTestClockAdvance(ns);
    JexTimerManagerExecute(&world_.timers, 0);
  }
  // Brings the share to the showing state, which starts a new first-frame watch.
  void Place() {
    JexSharedVoidPtr stream;
    JexTestLent lentStream_{&stream};  // handed to exports as a callback would
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(ZelkaRemoteWindowShareAddToLocalRenderer(S(), &renderer_, &stream));
    // The application places it; the room then reports its sink
    // configuration.
    ZelkaLocalRendererSetStreamPosition(static_cast<ZelkaLocalRendererStream*>(stream.object), 0,
                                        0, 1920, 1080, 66666666);
    // 15 frames a second matches the interval of 66666666 ns set on the stream just above.
    ZelkaRemoteWindowShareUpdateShowParams_(S(), 1920, 1080, 15, 0);
    // Only the local handle goes. The placement stays, as later frames are still rendered.
    JexSharedVoidPtrDestruct(&stream);
  }

  World world_;
  JexSharedVoidPtr renderer_, share_;
  JexTestLent lentRenderer_{&renderer_};  // handed to exports as a callback would
  JexTestLent lentShare_{&share_};  // handed to exports as a callback would
  JexVideoFrame frame_;
};

// First placement: nothing at 9 s, the report at 10 s, and no second one by 15 s. Second
// placement: a frame at 9 s, and still no report at 14 s.
TEST_F(ZelkaRemoteWindowShareTest, LateFirstFrameIsReportedOncePerPlacement) {
  Place();
  EXPECT_EQ(ZelkaRemoteWindowShareGetShowState(S()), 1);
  Advance(9 * kSecond);
  // With no frame yet the delay reads 10000 ms, the full limit, and not the 9000 ms that have
  // passed. Once a frame has come at 9 s, the same call gives 9000.
  EXPECT_EQ(ZelkaRemoteWindowShareGetFirstFrameDelay_(S()), 10000);
  Advance(1 * kSecond);
  // Time enough for a repeated report to appear, if the watch were to fire again.
  Advance(5 * kSecond);
  EXPECT_EQ(world_.events,
            (std::vector<std::string>{"static 1", "request 1920x1080@15",
                                      "MediaTransport RTPReceiveError Expired first frame"}));
  // Leaves only the second placement's events for the exact comparison below.
  world_.events.clear();
  // Removed from its last renderer and placed again: the watch restarts,
  // and a frame after 9 s satisfies it.
  ASSERT_TRUE(ZelkaRemoteWindowShareRemoveFromLocalRenderer(S(), &renderer_));
  Place();
  Advance(9 * kSecond);
  ZelkaRemoteWindowShareAddFrame(S(), &frame_);
  // Moves to 14 s after the placement, past the 10 s limit, to show that the frame ended the
  // watch.
  Advance(5 * kSecond);
  EXPECT_EQ(ZelkaRemoteWindowShareGetFirstFrameDelay_(S()), 9000);
  EXPECT_EQ(world_.events,
            (std::vector<std::string>{"static -1", "hide static", "remove share-1", "static 1",
                                      "request 1920x1080@15", "rendered"}));
}

TEST_F(ZelkaRemoteWindowShareTest, RequestVideoCompletesOnce) {
  struct Count {
    int calls = 0;
  } count;
  // A lambda without captures, so it can be passed as a function pointer; the counter travels
  // through data.
  auto completion = [](const JexSharedVoidPtr*, void* data) { ++static_cast<Count*>(data)->calls; };
  // No renderer is involved here: the request alone makes the share show, and the next frame runs
  // the completion.
  ASSERT_TRUE(ZelkaRemoteWindowShareRequestVideo(S(), 1280, 720, 33333333, completion, &count));
  // Already showing without a pending completion after the first frame.
  ZelkaRemoteWindowShareAddFrame(S(), &frame_);
  // The first frame used up the completion, so this one must not run it again.
  ZelkaRemoteWindowShareAddFrame(S(), &frame_);
  EXPECT_EQ(count.calls, 1);
  EXPECT_FALSE(ZelkaRemoteWindowShareRequestVideo(S(), 1280, 720, 33333333, completion, &count));
  // Zero size and no completion is the form that stops a request. It is refused here because no
  // completion is pending; the same call further down succeeds because one is.
  EXPECT_FALSE(ZelkaRemoteWindowShareRequestVideo(S(), 0, 0, 0, nullptr, nullptr));
  // A stop with a pending completion hides, and the completion never runs.
  ZelkaRemoteWindowShareHide_(S());
  ASSERT_TRUE(ZelkaRemoteWindowShareRequestVideo(S(), 1280, 720, 33333333, completion, &count));
  ASSERT_TRUE(ZelkaRemoteWindowShareRequestVideo(S(), 0, 0, 0, nullptr, nullptr));
  EXPECT_EQ(ZelkaRemoteWindowShareGetShowState(S()), 0);
  // A frame arriving after the stop must not revive the dropped completion, so the count stays at
  // 1.
  ZelkaRemoteWindowShareAddFrame(S(), &frame_);
  EXPECT_EQ(count.calls, 1);
  // Only the first disable returns true, and from then on requests are refused.
  EXPECT_TRUE(ZelkaRemoteWindowShareDisable(S()));
  EXPECT_FALSE(ZelkaRemoteWindowShareDisable(S()));
  EXPECT_FALSE(ZelkaRemoteWindowShareRequestVideo(S(), 1280, 720, 33333333, completion, &count));
}

// Covers two separate things: an automatic stream state is logged as an error and does not show
// the share, and a device made from a share gives back that same share.
TEST_F(ZelkaRemoteWindowShareTest, DynamicStateIsRefusedAndDeviceHandle) {
  JexSharedVoidPtr stream;
  JexTestLent lentStream_{&stream};  // handed to exports as a callback would
  // Added but given no position, so the share is not showing yet.
  ASSERT_TRUE(ZelkaRemoteWindowShareAddToLocalRenderer(S(), &renderer_, &stream));
  // Must exist before the call that logs. The filter keeps other messages out of the exact
  // comparison.
  JexTestLogCapture log({.filter = "error@ZelkaRemoteWindowShare",
                         .category = "ZelkaRemoteWindowShare"});
  const ZelkaLocalRendererStaticEntry entry = {&stream, ZELKA_LOCALRENDERERSTREAM_AUTO, true,
                                               1280, 720};
  // Called directly in place of a real sink change, with one static entry and an empty second
  // list.
  ZelkaLocalRendererOnSinkConfigChanged_(static_cast<ZelkaLocalRenderer*>(renderer_.object),
                                         &entry, 1, nullptr, 0);
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                "Unexpected stream state: ZELKA_REMOTEWINDOWSHARESTATE_AUTO"}));
  // The refused state leaves the share hidden.
  EXPECT_EQ(ZelkaRemoteWindowShareGetShowState(S()), 0);
  JexSharedVoidPtr device, again;
  JexTestLent lentDevice_{&device};  // handed to exports as a callback would
  JexTestLent lentAgain_{&again};  // handed to exports as a callback would
  ZelkaDeviceConstructFromRemoteWindowShare(&device, &share_, JexMemoryGetAllocator());
  ASSERT_NE(ZelkaDeviceGetRemoteWindowShare(&again, &device), nullptr);
  // The device leads back to the very same object, not to a copy of it.
  EXPECT_EQ(again.object, share_.object);
  EXPECT_STREQ(ZelkaDeviceGetNameNative(&device), "Screen");
  JexSharedVoidPtrDestruct(&again);
  JexSharedVoidPtrDestruct(&device);
  JexSharedVoidPtrDestruct(&stream);
}

}  // namespace

namespace {

// A frame arriving while the first-frame watch expires, over and over, on a
// timer thread of its own: neither side waits for the other (run under
// ThreadSanitizer, which also sees the state lock's use).
std::atomic<int> lateReports{0};
// At namespace scope because the participant's lambda captures nothing and still has to return its
// address.
JexTimerManager raceTimers;

const ZelkaRemoteSourceOps kRaceSource = {.getName = [](void*) { return "Screen"; },
                                          .getId = [](void*) { return "share-2"; }};

// The entries for static sources are left out and so are null, as is hideStatic in the source
// table above.
const ZelkaRemoteParticipantOps kRaceParticipant = {
    .getName = [](void*) { return "Dan"; },
    .getId = [](void*) { return "dan-id"; },
    .getApplicationType = [](void*) { return 0; },
    .getTimerManager = [](void*) { return &raceTimers; },
    .reportInCallEvent =
        [](void*, const char*, const char*, const char*) {
          // Atomic because reports are counted on the timer thread and the total is read on the
          // test's thread.
          ++lateReports;
          return true;
        },
};

TEST(ZelkaRemoteWindowShareRaceTest, FrameAgainstExpiry) {
  ASSERT_NE(JexTimerManagerConstruct(&raceTimers, "ShareRace", JexThreadGetNormalPriority(), 1,
                                     JexMemoryGetAllocator()),
            nullptr);
  const ZelkaLocalRendererVirtualHooks hooks = {};
  JexSharedVoidPtr renderer, share;
  JexTestLent lentRenderer_{&renderer};  // handed to exports as a callback would
  JexTestLent lentShare_{&share};  // handed to exports as a callback would
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer, "v", "Raw", &hooks, nullptr, "",
                                               JexMemoryGetAllocator()),
            nullptr);
  // Only supplies a non-null address for the two handles; the race tables ignore the object they
  // are given.
  static int anchor;
  ZelkaRemoteSourceLink source;
  ZelkaRemoteParticipantLink participant;
  JexSharedVoidPtrConstruct(&source.source, &anchor, JexMemoryGetAllocator(),
                            [](void*, JexAllocator*) {});
  source.operations = &kRaceSource;
  JexSharedVoidPtrConstruct(&participant.participant, &anchor, JexMemoryGetAllocator(),
                            [](void*, JexAllocator*) {});
  participant.operations = &kRaceParticipant;
  ASSERT_NE(ZelkaRemoteWindowShareConstruct(&share, &source, &participant, JexMemoryGetAllocator()),
            nullptr);
  auto* w = static_cast<ZelkaRemoteWindowShare*>(share.object);
  // Replaces the limit of 10 s seen in the other tests, so that the expiry falls close to the
  // frame's arrival.
  ZelkaRemoteWindowShareSetFirstFrameLimit_(w, 200000);  // 0.2 ms
  JexVideoFrame frame;
  JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 16, 16, nullptr, 0, nullptr,
                                        JexMemoryGetAllocator(), JexMemoryGetAllocator());
  for (int i = 0; i < 300; ++i) {
    JexSharedVoidPtr stream;
    JexTestLent lentStream_{&stream};  // handed to exports as a callback would
    ASSERT_TRUE(ZelkaRemoteWindowShareAddToLocalRenderer(w, &renderer, &stream));
    ZelkaLocalRendererSetStreamPosition(static_cast<ZelkaLocalRendererStream*>(stream.object), 0,
                                        0, 640, 360, 33333333);
    JexSharedVoidPtrDestruct(&stream);
    // Spins 0, 300, 600 and so on up to 1800 steps, depending on the round, to move the frame
    // around the moment of expiry. The volatile counter keeps the loop from being optimised away.
    for (volatile int spin = 0; spin < (i % 7) * 300;) spin = spin + 1;
    ZelkaRemoteWindowShareAddFrame(w, &frame);
    // Ends the placement, so the next round's add begins a new watch with a report of its own.
    ZelkaRemoteWindowShareRemoveFromLocalRenderer(w, &renderer);
  }
  JexVideoFrameDestruct(&frame);
  ZelkaRemoteWindowShareDisable(w);
  JexSharedVoidPtrDestruct(&share);
  JexSharedVoidPtrDestruct(&source.source);
  JexSharedVoidPtrDestruct(&participant.participant);
  JexSharedVoidPtrDestruct(&renderer);
  // The manager goes after the share whose watch runs on it, and before the count is read.
  JexTimerManagerDestruct(&raceTimers);
  // Only an upper bound can be checked, since timing decides how many rounds expire. A total above
  // 300 would mean that some placement was reported twice.
  EXPECT_LE(lateReports.load(), 300);  // at most once per placement
}

}  // namespace

}  // namespace zelkaremotewindowshare_test

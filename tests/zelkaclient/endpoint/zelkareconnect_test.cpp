// Automatic reconnection on the virtual clock with fake rooms: the waits and
// their doubling, the reasons that start or end it, try now, cancel in each
// state, two rooms, reports that cannot be delivered, and the room's own
// handling through its operations table.
#include "jex/zelkaclient/endpoint/zelkareconnect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkareconnecttest {

// JexTime is used here in nanoseconds: `5 * kSecond` is the expiry of a five-second wait, and `5 *
// kSecond - 1` the last instant before it.
const JexTime kSecond = 1000000000;
using Events = std::vector<std::string>;

// A room as the reconnection sees it: what it was asked, whether it
// accepts, and the callbacks it was handed.
struct FakeRoom {
  std::string name;
  JexWeakVoidPtr endpoint{};
  // What the fake operations return. False refuses the request in the call itself, which is a
  // different path from accepting it and answering later through `failed`.
  bool acceptRoute = true;
  bool acceptEnable = true;
  // Written on the timer lane and by the racing room thread (a route
  // acquired there asks for media at once).
  std::atomic<ZelkaRoomOnMediaRouteAcquired> acquired{nullptr};
  // Both the route request and the media request store their failure callback here, so a test that
  // calls it answers whichever request came last.
  std::atomic<ZelkaRoomOnMediaFailed> failed{nullptr};
  std::atomic<ZelkaRoomOnMediaEnabled> enabled{nullptr};
  // A shared pointer to this very struct. Its deleter does nothing, because the fixture owns the
  // rooms as plain members.
  JexSharedVoidPtr handle{};
};

class ZelkaReconnectTest;
// The callbacks and the room operations are plain functions that are handed no test pointer, so
// they reach the running test through this one. It must be set before the first report and stay
// set until the endpoint is done.
ZelkaReconnectTest* g_test = nullptr;

FakeRoom* Of(const JexSharedVoidPtr* room) { return static_cast<FakeRoom*>(JexSharedVoidPtrGet(room)); }

class ZelkaReconnectTest : public ZelkaEndpointFixture {
 public:
  ZelkaReconnectTest() : ZelkaEndpointFixture("zelkareconnect") {}

  void SetUp() override {
    // The private timer manager, the fake rooms and the test clock are in place before the base
    // set-up, so nothing that follows runs on real time or real rooms.
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 8, 1, JexMemoryGetAllocator()), nullptr);
    ZelkaReconnectSetTimerManager_(&timers_);
    ZelkaReconnectSetRoomOps_(&kFakeRooms);
    JexTimeTestClockStart(1000 * kSecond);
    ZelkaEndpointFixture::SetUp();
    g_test = this;
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    ASSERT_NE(e_, nullptr);
    r_ = &e_->reconnect;
    const ZelkaEndpointReconnectCallbacks callbacks = {.onReconnecting = &OnReconnecting,
                                                       .onReconnected = &OnReconnected,
                                                       .onConferenceLost = &OnConferenceLost};
    ASSERT_TRUE(ZelkaEndpointRegisterReconnectEventListener(e_, &callbacks));
    // Each test starts with automatic reconnection on; a test that needs it off turns it off
    // itself.
    ZelkaEndpointSetAutoReconnect(e_, true);
    for (FakeRoom* room : {&a_, &b_}) {
      JexWeakVoidPtrConstructFromShared(&room->endpoint, &endpoint_);
      JexSharedVoidPtrConstruct(&room->handle, room, JexMemoryGetAllocator(),
                                [](void*, JexAllocator*) {});
    }
    a_.name = "a";
    b_.name = "b";
  }
  void TearDown() override {
    // The tests' own references to the rooms and the endpoint go first. The base tear-down runs
    // while `g_test`, the fake rooms and the timers still exist, since a late report or timer may
    // use them. The timer manager is unhooked before it is destroyed, so no pointer to it stays
    // behind.
    for (FakeRoom* room : {&a_, &b_}) {
      JexSharedVoidPtrDestruct(&room->handle);
      JexWeakVoidPtrDestruct(&room->endpoint);
    }
    ZelkaEndpointFixture::TearDown();
    g_test = nullptr;
    ZelkaReconnectSetRoomOps_(nullptr);
    ZelkaReconnectSetTimerManager_(nullptr);
    JexTimerManagerDestructExternal(&timers_);
    JexTimeTestClockStop();
  }

  // Reports (and the room calls they make) arrive on the endpoint's
  // worker; the room requests come on the test's thread (the timer lane is
  // driven by it). Each list keeps its own order.
  void Add(const std::string& event) {
    Notify([&] { events_.push_back(event); });
  }
  void Call(const std::string& call) {
    Notify([&] { calls_.push_back(call); });
  }
  Events Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void Clear() {
    Notify([&] {
      events_.clear();
      calls_.clear();
    });
  }
  // Waits until `count` events were seen; returns them all.
  Events Await(size_t count) {
    // Waits for at least `count` and hands back the whole list, so a surplus event that is already
    // there fails a comparison too. One that comes later is seen only by a test that calls
    // `Settled` afterwards.
    EXPECT_TRUE(WaitFor([&] { return events_.size() >= count; })) << Dump();
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Lets the endpoint's worker finish what is queued, then returns the events.
  Events Settled() {
    auto* executor = static_cast<ZelkaExecutor*>(JexSharedPtrGet(&e_->executor));
    // Posts a marker behind the reports already queued; once it has run, they have been delivered.
    // This is how a test shows that something was not reported, which `Await` cannot do.
    ZelkaExecutorPost(executor, [](JexProperties*) { g_test->Notify([] { g_test->flushed_ = true; }); },
                      nullptr);
    EXPECT_TRUE(WaitFor([&] { return flushed_; }));
    std::lock_guard<std::mutex> lock(mutex_);
    // Reset for the next call, which would otherwise return without waiting for its own marker.
    flushed_ = false;
    return events_;
  }
  std::string Dump() {
    // Takes the mutex, which is not recursive, so a caller must not hold it.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const auto& e : events_) all += e + "; ";
    return all;
  }
  void Advance(JexTime nanoseconds) {
    // Due timers run on the calling thread before this returns, together with the room request
    // they lead to. That is why tests may check `State()` and `Calls()` right after it without
    // waiting.
    JexTimeTestClockAdvance(nanoseconds);
    JexTimerManagerExecute(&timers_, 0);
  }
  int32_t State() { return ZelkaReconnectGetState_(r_); }

  static void OnReconnecting(const JexSharedVoidPtr*, uint32_t attempt, uint32_t timeout, int32_t reason) {
    // The text is attempt, wait in seconds, recorded reason: "reconnecting 2 10 4" is the second
    // attempt after a ten-second wait, caused by reason 4.
    g_test->Add("reconnecting " + std::to_string(attempt) + " " + std::to_string(timeout) + " " +
                std::to_string(reason));
  }
  static void OnReconnected(const JexSharedVoidPtr*) { g_test->Add("reconnected"); }
  static void OnConferenceLost(const JexSharedVoidPtr*, int32_t reason) {
    g_test->Add("lost " + std::to_string(reason));
  }

  static const ZelkaReconnectRoomOps kFakeRooms;

  JexTimerManager timers_;
  ZelkaEndpoint* e_ = nullptr;
  ZelkaReconnect* r_ = nullptr;
  FakeRoom a_, b_;
  Events events_;
  Events calls_;
  bool flushed_ = false;
};

// The entries are positional, so their order must match ZelkaReconnectRoomOps. The fakes keep the
// callbacks and never answer by themselves; a test can therefore stop in any state and choose the
// answer. Requests go to `calls_`, while restore and loss go to `events_`, where their order
// relative to the application's reports can be checked.
const ZelkaReconnectRoomOps ZelkaReconnectTest::kFakeRooms = {
    [](const JexSharedVoidPtr* room, ZelkaRoomOnMediaRouteAcquired acquired,
       ZelkaRoomOnMediaFailed failed) {
      FakeRoom* f = Of(room);
      g_test->Call("acquire " + f->name);
      f->acquired = acquired;
      f->failed = failed;
      return f->acceptRoute;
    },
    [](const JexSharedVoidPtr* room, ZelkaRoomOnMediaEnabled enabled, ZelkaRoomOnMediaFailed failed,
       ZelkaRoomOnMediaDisabled) {
      // The callback for disabled media is left unnamed and not kept, as no test here calls it.
      FakeRoom* f = Of(room);
      g_test->Call("enable " + f->name);
      f->enabled = enabled;
      f->failed = failed;
      return f->acceptEnable;
    },
    [](const JexSharedVoidPtr* room) { g_test->Add("restore " + Of(room)->name); },
    [](const JexSharedVoidPtr* room, int32_t reason) {
      g_test->Add("room lost " + Of(room)->name + " " + std::to_string(reason));
    },
    [](const JexSharedVoidPtr* room) -> const JexWeakVoidPtr* { return &Of(room)->endpoint; }};

TEST_F(ZelkaReconnectTest, OffByDefaultAndOnlyForTheLossesANewConnectionMayCure) {
  ZelkaEndpointSetAutoReconnect(e_, false);
  EXPECT_FALSE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
  ZelkaEndpointSetAutoReconnect(e_, true);
  // Disable reason -> recorded failure reason (-1: no reconnection).
  const std::pair<int32_t, int32_t> rows[] = {{0, -1}, {1, 2}, {2, 3}, {3, -1}, {4, -1},
                                              {5, -1}, {6, -1}, {7, 18}, {8, 19}, {99, -1}};
  // The events are not cleared between rows, so this runs on: each row that starts adds three
  // (reconnecting, lost, room lost). For disable reason 7, the third row to start, six events are
  // there already and `Await(7)` ends in "reconnecting 1 5 18".
  size_t seen = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    bool started = ZelkaReconnectReconnect(r_, &a_.handle, row.first);
    ASSERT_EQ(started, row.second >= 0);
    if (!started) continue;
    EXPECT_TRUE(ZelkaReconnectIsReconnectingRoom_(r_, &a_));
    EXPECT_EQ(Await(++seen).back(), "reconnecting 1 5 " + std::to_string(row.second));
    ASSERT_TRUE(ZelkaReconnectCancel(r_));
    seen += 2;  // lost 0 and the room's loss
    Events events = Await(seen);
    EXPECT_EQ(events[seen - 2], "lost 0");
    EXPECT_EQ(events[seen - 1], "room lost a 0");
    // The last event is recorded from inside the worker's report, so the worker must finish before
    // the state is read and before the next row starts a reconnection.
    Settled();
    EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_Idle);
  }
}

// A media path the media session restores itself is told to the
// application as reconnecting and reconnected, without a room call and with
// the record left Idle; a reconnection of the room that starts meanwhile
// takes over.
TEST_F(ZelkaReconnectTest, AMediaPathLostAndBackIsReportedWithoutTouchingTheRoom) {
  ASSERT_TRUE(ZelkaReconnectMediaPath(r_, true));
  EXPECT_FALSE(ZelkaReconnectMediaPath(r_, true));  // reported once
  // The wait is 0 because no timer is involved. Reason 3 is the one a room's loss with
  // MediaConnectionLost records as well.
  EXPECT_EQ(Await(1), (Events{"reconnecting 1 0 3"}));
  EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_Idle);
  ASSERT_TRUE(ZelkaReconnectMediaPath(r_, false));
  EXPECT_FALSE(ZelkaReconnectMediaPath(r_, false));
  EXPECT_EQ(Await(2), (Events{"reconnecting 1 0 3", "reconnected"}));
  EXPECT_EQ(Settled(), (Events{"reconnecting 1 0 3", "reconnected"}));
  EXPECT_EQ(Calls(), Events{});
  EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_Idle);

  // Without automatic reconnection the path is restored all the same, and
  // told.
  ZelkaEndpointSetAutoReconnect(e_, false);
  Clear();
  ASSERT_TRUE(ZelkaReconnectMediaPath(r_, true));
  ASSERT_TRUE(ZelkaReconnectMediaPath(r_, false));
  EXPECT_EQ(Await(2), (Events{"reconnecting 1 0 3", "reconnected"}));
  Settled();
  ZelkaEndpointSetAutoReconnect(e_, true);
  Clear();
  ASSERT_TRUE(ZelkaReconnectMediaPath(r_, true));
  // The path's loss is still open when the room's own reconnection starts. The application then
  // sees a second "reconnecting", now with the five-second wait, and the end of that reconnection
  // instead of "reconnected".
  ASSERT_TRUE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_MediaConnectionLost));
  EXPECT_FALSE(ZelkaReconnectMediaPath(r_, false));  // the room's reconnection reports its end
  ASSERT_TRUE(ZelkaReconnectCancel(r_));
  EXPECT_EQ(Await(4), (Events{"reconnecting 1 0 3", "reconnecting 1 5 3", "lost 0", "room lost a 0"}));
  Settled();
  EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_Idle);
  // The open path loss was dropped with the takeover, so the path coming back after the end
  // reports nothing either.
  EXPECT_FALSE(ZelkaReconnectMediaPath(r_, false));
}

TEST_F(ZelkaReconnectTest, ThreeFailingAttemptsWaitFiveTenAndTwentySecondsThenTheConferenceIsLost) {
  a_.acceptRoute = true;
  ASSERT_TRUE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_MediaConnectionLost));
  EXPECT_EQ(Await(1), (Events{"reconnecting 1 5 3"}));
  // Each failure doubles the wait. The first report carries the reason of the loss (3), the later
  // ones that of the failed attempt (4), and the third failure ends it with "lost 4" instead of a
  // fourth wait.
  const JexTime waits[] = {5, 10, 20};
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    Advance(waits[attempt] * kSecond - 1);
    EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_WaitReconnect);  // not a nanosecond early
    Advance(1);
    EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_AcquiringMediaRoute);
    // The answer is given on this thread and sets up the next wait before it returns, so the next
    // `Advance` counts from here.
    a_.failed.load()(&a_.handle, ZELKA_ROOMMEDIAFAILREASON_NoResponse);
  }
  EXPECT_EQ(Await(5), (Events{"reconnecting 1 5 3", "reconnecting 2 10 4", "reconnecting 3 20 4",
                              "lost 4", "room lost a 4"}))
      << Dump();
  EXPECT_EQ(Calls(), (Events{"acquire a", "acquire a", "acquire a"}));
  Settled();
  EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_Idle);
  EXPECT_FALSE(ZelkaReconnectIsReconnectingRoom_(r_, &a_));
}

TEST_F(ZelkaReconnectTest, RouteThenMediaGivesReconnectedAndTheRoomItsCallbackBack) {
  ASSERT_TRUE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
  Advance(5 * kSecond);
  // The route's answer asks the room for media within the same call, hence the new state without
  // any advance of the clock.
  a_.acquired.load()(&a_.handle);
  EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_EnablingMedia);
  a_.enabled.load()(&a_.handle);
  // The application hears "reconnected" before the room gets its callback back.
  EXPECT_EQ(Await(3), (Events{"reconnecting 1 5 2", "reconnected", "restore a"}));
  EXPECT_EQ(Calls(), (Events{"acquire a", "enable a"}));
  Settled();
  EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_Idle);
  // Idle again: the next loss starts a new reconnection at attempt 1.
  ASSERT_TRUE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
  EXPECT_EQ(Await(4).back(), "reconnecting 1 5 2");
  ZelkaReconnectCancel(r_);
  EXPECT_EQ(Await(6).back(), "room lost a 0");
}

TEST_F(ZelkaReconnectTest, RefusalsOfTheRoomAndReasonsThatEndIt) {
  struct Row {
    const char* name;
    uint32_t maxAttempts;
    bool acceptRoute;
    int32_t failure;  // the room's answer to the route request; -1: none
    Events expected;
    Events calls;
  };
  // A full room ends it at the first attempt although three are allowed. A refused route counts as
  // a failed attempt with reason 11: with three allowed the next wait of ten seconds follows, with
  // one allowed it is lost.
  const Row rows[] = {
      {"room full ends at once", 3, true, ZELKA_ROOMMEDIAFAILREASON_RoomIsFull,
       {"reconnecting 1 5 2", "lost 7", "room lost a 7"}, {"acquire a"}},
      {"refused route is a connection error", 3, false, -1,
       {"reconnecting 1 5 2", "reconnecting 2 10 11"}, {"acquire a"}},
      {"refused route on the last attempt", 1, false, -1,
       {"reconnecting 1 5 2", "lost 11", "room lost a 11"}, {"acquire a"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Clear();
    ZelkaEndpointSetAutoReconnectMaxAttempts(e_, row.maxAttempts);
    a_.acceptRoute = row.acceptRoute;
    ASSERT_TRUE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
    // With `acceptRoute` false the refusal happens inside this call, so such a row needs no
    // failure answer.
    Advance(5 * kSecond);
    if (row.failure >= 0) a_.failed.load()(&a_.handle, row.failure);
    EXPECT_EQ(Await(row.expected.size()), row.expected) << Dump();
    EXPECT_EQ(Calls(), row.calls);
    // The second row is still waiting for attempt 2 here. It must be cancelled, or the next row's
    // loss would be refused; the cancel adds "lost 0" and "room lost a 0".
    if (ZelkaReconnectIsReconnecting_(r_)) {
      ASSERT_TRUE(ZelkaReconnectCancel(r_));
      Await(row.expected.size() + 2);
    }
    Settled();
    EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_Idle);
  }
  // No attempt allowed: refused with attempt 0 logged, nothing reported.
  JexTestLogCapture log("warning@ZelkaClient");
  ZelkaEndpointSetAutoReconnectMaxAttempts(e_, 0);
  Notify([&] { events_.clear(); });
  EXPECT_FALSE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Will not continue auto-reconnect, attempt 0, reason 2."), 1)
      << log.Dump();
  EXPECT_TRUE(Settled().empty());
  EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_Idle);
}

TEST_F(ZelkaReconnectTest, TheWaitDoublesWithoutOverflowAndStopsAtOneHour) {
  struct Row {
    uint32_t backOff;
    std::vector<uint32_t> waits;
  };
  // 1000 doubles to 2000, and 4000 is cut to 3600. 0x80000001 is there for the overflow: doubled
  // in 32 bits it would wrap to 2, and the second wait would be two seconds instead of an hour.
  // 0xFFFFFFFF would wrap to 0xFFFFFFFE, which the limit hides.
  const Row rows[] = {{1000, {1000, 2000, 3600, 3600}},
                      {0xFFFFFFFFu, {3600, 3600, 3600}},
                      {0x80000001u, {3600, 3600}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.backOff);
    Clear();
    ZelkaEndpointSetAutoReconnectAttemptBackOff(e_, row.backOff);
    // High enough that the number of attempts does not end a row before its waits are through.
    ZelkaEndpointSetAutoReconnectMaxAttempts(e_, 0xFFFFFFFFu);
    ASSERT_TRUE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
    Events expected;
    for (size_t i = 0; i < row.waits.size(); ++i) {
      expected.push_back("reconnecting " + std::to_string(i + 1) + " " + std::to_string(row.waits[i]) +
                         " " + (i == 0 ? "2" : "4"));
      Advance(row.waits[i] * kSecond);
      // The last attempt is left unanswered, so that the cancel below meets a request the room
      // still owes an answer to.
      if (i + 1 < row.waits.size()) a_.failed.load()(&a_.handle, ZELKA_ROOMMEDIAFAILREASON_NoResponse);
    }
    EXPECT_EQ(Await(expected.size()), expected) << Dump();
    EXPECT_EQ(Calls(), Events(row.waits.size(), "acquire a"));
    ASSERT_TRUE(ZelkaReconnectCancel(r_));  // in AcquiringMediaRoute: the answer ends it
    EXPECT_EQ(Settled().size(), expected.size());
    // Even a successful answer ends a cancelled reconnection as lost with reason 0.
    a_.acquired.load()(&a_.handle);
    Events events = Await(expected.size() + 2);
    EXPECT_EQ(events.back(), "room lost a 0");
    Settled();
    EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_Idle);
  }
}

TEST_F(ZelkaReconnectTest, TryNowFiresAtOnceKeepingTheAttempt) {
  EXPECT_FALSE(ZelkaReconnectTryNow(r_));  // nothing waits
  ASSERT_TRUE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
  Advance(5 * kSecond);
  a_.failed.load()(&a_.handle, ZELKA_ROOMMEDIAFAILREASON_SignalingConnectionLost);
  ASSERT_TRUE(ZelkaReconnectTryNow(r_));
  // `TryNow` only makes the timer due; the attempt itself starts when the timers run next.
  Advance(1);
  EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_AcquiringMediaRoute);
  EXPECT_FALSE(ZelkaReconnectTryNow(r_));  // no longer waiting
  // The early attempt is told again as attempt 2, now with wait 0, and the number is not raised.
  EXPECT_EQ(Await(3), (Events{"reconnecting 1 5 2", "reconnecting 2 10 2", "reconnecting 2 0 2"}));
  // The original expiry does not fire again.
  Advance(10 * kSecond);
  EXPECT_EQ(Settled().size(), 3u);
  EXPECT_EQ(Calls(), (Events{"acquire a", "acquire a"}));
  ZelkaReconnectCancel(r_);
  a_.failed.load()(&a_.handle, ZELKA_ROOMMEDIAFAILREASON_SignalingConnectionLost);
  EXPECT_EQ(Await(5).back(), "room lost a 0");
}

// The room's service answers again while the first attempt waits out its
// back-off (its host came back): the attempt starts now, and the
// application hears of it only as the attempt it was told of.
TEST_F(ZelkaReconnectTest, ARoomBackWhileWaitingStartsTheAttemptAtOnceWithoutAReportOfItsOwn) {
  EXPECT_FALSE(ZelkaReconnectTryNowOnReturn(r_));  // nothing waits
  ASSERT_TRUE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
  Advance(2 * kSecond);
  ASSERT_TRUE(ZelkaReconnectTryNowOnReturn(r_));
  Advance(1);
  EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_AcquiringMediaRoute);
  EXPECT_EQ(Calls(), (Events{"acquire a"}));
  // Goes well past the original expiry at five seconds, which must not start a second attempt or
  // add a report.
  Advance(10 * kSecond);
  EXPECT_EQ(Settled(), (Events{"reconnecting 1 5 2"}));
  ZelkaReconnectCancel(r_);
  a_.failed.load()(&a_.handle, ZELKA_ROOMMEDIAFAILREASON_SignalingConnectionLost);
  EXPECT_EQ(Await(3), (Events{"reconnecting 1 5 2", "lost 0", "room lost a 0"}));
}

TEST_F(ZelkaReconnectTest, CancelInEachState) {
  struct Row {
    const char* name;
    int steps;  // 0 waiting, 1 acquiring, 2 enabling
    Events tail;  // after the room's pending answer
  };
  const Row rows[] = {{"waiting", 0, {"lost 0", "room lost a 0"}},
                      {"acquiring", 1, {"lost 0", "room lost a 0"}},
                      {"enabling", 2, {"lost 0", "room lost a 0"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Clear();
    ASSERT_TRUE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
    if (row.steps >= 1) Advance(5 * kSecond);
    if (row.steps >= 2) a_.acquired.load()(&a_.handle);
    size_t before = Await(1).size();
    // `steps` is also the number of requests made so far: none while waiting, the route, then
    // route and media.
    EXPECT_EQ(Calls().size(), (size_t)row.steps);
    ASSERT_TRUE(ZelkaReconnectCancel(r_));
    // Without a pending request the cancel ends at once. Otherwise the record stays terminating
    // until the room answers, and a further cancel returns true without adding a report.
    if (row.steps > 0) {
      EXPECT_TRUE(ZelkaReconnectIsTerminating_(r_));
      EXPECT_TRUE(ZelkaReconnectCancel(r_));  // terminating already
      EXPECT_EQ(Settled().size(), before);    // the room's answer is awaited
      if (row.steps == 1) a_.acquired.load()(&a_.handle);
      if (row.steps == 2) a_.enabled.load()(&a_.handle);
    }
    Events events = Await(before + 2);
    EXPECT_EQ(Events(events.begin() + before, events.end()), row.tail) << Dump();
    Settled();
    EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_Idle);
    EXPECT_FALSE(ZelkaReconnectCancel(r_));
  }
}

TEST_F(ZelkaReconnectTest, OneRoomAtATimeAndOtherRoomsAnswersAreIgnored) {
  ASSERT_TRUE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
  // A second loss while reconnecting starts nothing.
  EXPECT_FALSE(ZelkaReconnectReconnect(r_, &b_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
  EXPECT_FALSE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
  EXPECT_TRUE(ZelkaReconnectIsReconnectingRoom_(r_, &a_));
  EXPECT_FALSE(ZelkaReconnectIsReconnectingRoom_(r_, &b_));
  Advance(5 * kSecond);
  // Room b's stray answers change nothing.
  ZelkaReconnectOnMediaRouteAcquired_(&b_.handle);
  // Room b belongs to the same endpoint, so only the comparison of the rooms keeps this answer
  // out; for room a, RoomIsFull would end the reconnection.
  ZelkaReconnectOnMediaFailed_(&b_.handle, ZELKA_ROOMMEDIAFAILREASON_RoomIsFull);
  ZelkaReconnectOnMediaEnabled_(&b_.handle);
  EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_AcquiringMediaRoute);
  a_.acquired.load()(&a_.handle);
  a_.enabled.load()(&a_.handle);
  EXPECT_EQ(Await(3), (Events{"reconnecting 1 5 2", "reconnected", "restore a"}));
  EXPECT_EQ(Calls(), (Events{"acquire a", "enable a"}));
}

TEST_F(ZelkaReconnectTest, AReportThatCannotBePostedEndsTheReconnectionAtOnce) {
  ASSERT_TRUE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
  Await(1);
  // The first report has been delivered by now; from here on the application's reports can no
  // longer be posted.
  ZelkaEndpointDisable(e_);
  Advance(5 * kSecond);
  a_.acquired.load()(&a_.handle);
  a_.enabled.load()(&a_.handle);
  // The reconnected report is not delivered, but the room has its callback
  // back and the record is free for the next loss.
  EXPECT_EQ(Await(2), (Events{"reconnecting 1 5 2", "restore a"}));
  EXPECT_EQ(Calls(), (Events{"acquire a", "enable a"}));
  EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_Idle);
  ASSERT_TRUE(ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
  EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_WaitReconnect);
  // With no report to deliver, the cancel frees the record itself: the state is Idle without a
  // wait for the worker, and neither "lost 0" nor a loss of the room is recorded.
  ASSERT_TRUE(ZelkaReconnectCancel(r_));
  EXPECT_EQ(State(), ZELKA_RECONNECTSTATE_Idle);
  EXPECT_EQ(Settled().back(), "restore a");
}

TEST_F(ZelkaReconnectTest, TheEndpointGoingAwayReleasesTheRoomItReconnects) {
  int released = 0;
  JexSharedVoidPtr counted;
  struct Counter {
    // Must stay the first member: the shared pointer carries the counter's address, and `Of` reads
    // that as a FakeRoom.
    FakeRoom room;
    int* released;
  };
  Counter counter{{}, &released};
  counter.room.name = "c";
  JexWeakVoidPtrConstructFromShared(&counter.room.endpoint, &endpoint_);
  JexSharedVoidPtrConstruct(&counted, &counter, JexMemoryGetAllocator(), [](void* object, JexAllocator*) {
    ++*static_cast<Counter*>(object)->released;
  });
  ASSERT_TRUE(ZelkaReconnectReconnect(r_, &counted, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost));
  // Drops the test's own reference, leaving the reconnection's as the one that keeps the room.
  JexSharedVoidPtrDestruct(&counted);
  EXPECT_EQ(released, 0);  // held while reconnecting
  Await(1);
  JexSharedVoidPtrDestruct(&endpoint_);
  // The count is read only after the library has stopped, when the endpoint's release of the room
  // is complete.
  EXPECT_TRUE(ZelkaTestAwaitLibraryStop());
  EXPECT_EQ(released, 1);
  JexWeakVoidPtrDestruct(&counter.room.endpoint);
  // The tear-down expects a live endpoint and weak pointers it can destroy, so both are made anew.
  // `r_` is not renewed and must not be used from here on.
  ASSERT_NE(ZelkaEndpointConstruct(&endpoint_, nullptr, 0, 8, nullptr, JexMemoryGetAllocator()), nullptr);
  e_ = ZelkaEndpointGet(&endpoint_, "test");
  for (FakeRoom* room : {&a_, &b_}) {
    JexWeakVoidPtrDestruct(&room->endpoint);
    JexWeakVoidPtrConstructFromShared(&room->endpoint, &endpoint_);
  }
}

// Room answers, the timer lane, cancels, try-now and new losses from
// several threads at once: every reconnection ends Idle, and each one that
// started ends in exactly one final report (for ThreadSanitizer).
TEST_F(ZelkaReconnectTest, ConcurrentAnswersCancelsAndExpiriesEndEveryReconnectionOnce) {
  // Zero stays zero when doubled, so each wait is due as soon as the lane thread runs the timers.
  ZelkaEndpointSetAutoReconnectAttemptBackOff(e_, 0);  // expiries at once
  ZelkaEndpointSetAutoReconnectMaxAttempts(e_, 1000);
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::thread lane([&] {
    while (!stop) {
      JexTimeTestClockAdvance(1);
      JexTimerManagerExecute(&timers_, 0);
    }
  });
  std::thread room([&] {
    while (!stop) {
      // No route is reported until the first request has stored its callback. The failure and
      // media answers below come at any time, also when nothing was asked.
      if (a_.acquired != nullptr) ZelkaReconnectOnMediaRouteAcquired_(&a_.handle);
      ZelkaReconnectOnMediaFailed_(&a_.handle, ZELKA_ROOMMEDIAFAILREASON_NoResponse);
      ZelkaReconnectOnMediaEnabled_(&a_.handle);
    }
  });
  std::thread application([&] {
    for (int i = 0; i < 300; ++i) {
      // A loss is refused while another reconnection runs, so only the accepted ones are counted;
      // each of them owes one final report.
      if (ZelkaReconnectReconnect(r_, &a_.handle, ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost))
        ++started;
      ZelkaReconnectTryNow(r_);
      if (i % 3 == 0) ZelkaReconnectCancel(r_);
      std::this_thread::yield();
    }
  });
  application.join();
  // Let the last reconnection end.
  while (ZelkaReconnectIsReconnecting_(r_) || ZelkaReconnectIsTerminating_(r_)) {
    // The lane and room threads must still be running here: a reconnection cancelled during a
    // request ends only with the room's answer, and stopping them first could leave this loop
    // waiting forever.
    ZelkaReconnectCancel(r_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  lane.join();
  room.join();
  Settled();
  ASSERT_TRUE(WaitFor([&] { return ZelkaReconnectGetState_(r_) == ZELKA_RECONNECTSTATE_Idle; }));
  Events events = Settled();
  int finals = 0;
  // Counts "reconnected" and events that begin with "lost". "room lost a 0" begins otherwise and
  // is left out, or a lost reconnection would count twice.
  for (const auto& e : events) finals += e == "reconnected" || e.rfind("lost", 0) == 0;
  // Without this, a run in which nothing started would pass as 0 equal to 0.
  EXPECT_GT(started.load(), 0);
  EXPECT_EQ(finals, started.load()) << Dump();
}

}  // namespace zelkareconnecttest

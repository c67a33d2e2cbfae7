// The portal membership: construction, the registry's references, the
// state machine (a table of transitions through the portal session's
// events, the join timer, lost connections, logout, and the SCIP session's
// and CMCP member's callbacks), the reason maps, and lookups racing the
// last release.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logcapture.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimer.h"
#include "jex/portal/jexportalmembership.h"
#include "jex/portal/jexportalservice.h"
#include "scip/plugin/scippeer.h"

namespace portalmembership_test {

// What the engine's room would hear from the membership.
struct Heard {
  // The table pointer has to stay the first field. Make passes a Heard to the membership as a
  // JexRoomMembershipListenerPtr, and a listener is called through the table found at its start.
  const JexRoomMembershipListener* table;
  // Guards events, because the membership may report from a timer thread or from the handler
  // threads of the race test while the test thread reads.
  std::mutex mutex;
  std::vector<std::string> events;

  // Reverses the cast in Make. It is valid only for listeners that really are a Heard, which holds
  // for those this fixture installs.
  static Heard* Of(JexRoomMembershipListenerPtr* l) { return reinterpret_cast<Heard*>(l); }
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(mutex);
    events.push_back(e);
  }
  // Hands over the events so far and leaves the list empty, so successive checks on the shared
  // heard_ see just what came since the last call.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }
  // Builds the callback table once, on first use, and shares it between all Heard objects. Each
  // callback turns its call into a short string, for example MediaStopped with reason 2 becomes
  // "disabled 2", so a test can compare a whole sequence of events as plain text.
  static const JexRoomMembershipListener* Table() {
    static const JexRoomMembershipListener t = [] {
      // Zeroed first, so a callback that is not assigned below stays null instead of holding
      // garbage.
      JexRoomMembershipListener x = {};
      x.JoinResult = [](JexRoomMembershipListenerPtr* l, int32_t code, JexRoomJoinSession*) {
        Of(l)->Add("joined " + std::to_string(code));
      };
      x.Left = [](JexRoomMembershipListenerPtr* l) { Of(l)->Add("left"); };
      x.MembershipAlive = [](JexRoomMembershipListenerPtr* l) { Of(l)->Add("alive"); };
      x.CapabilitiesWanted = [](JexRoomMembershipListenerPtr* l) { Of(l)->Add("wanted"); };
      x.RemoteCapabilities = [](JexRoomMembershipListenerPtr* l, const JexSessionCapabilities*) {
        Of(l)->Add("remote");
      };
      x.ReflectorAcquired = [](JexRoomMembershipListenerPtr* l, int32_t v) {
        Of(l)->Add("route " + std::to_string(v));
      };
      x.MediaStarted = [](JexRoomMembershipListenerPtr* l) { Of(l)->Add("enabled"); };
      x.MediaEnableFailed = [](JexRoomMembershipListenerPtr* l, int32_t r) {
        Of(l)->Add("failed " + std::to_string(r));
      };
      x.MediaStopped = [](JexRoomMembershipListenerPtr* l, int32_t r) {
        Of(l)->Add("disabled " + std::to_string(r));
      };
      x.ConferenceNotification = [](JexRoomMembershipListenerPtr* l,
                                    const JexVector<JexRosterMember>* added,
                                    const JexVector<JexRosterMember>*,
                                    const JexVector<JexRosterMember>*) {
        // Lists the added members alone, separated by commas: ids a and b give "roster a,b". The
        // other two vectors are ignored, and an empty list of added members still records "roster
        // " with its trailing space.
        std::string ids;
        for (const JexRosterMember* r = added->begin; r != added->end; ++r)
          ids += std::string(ids.empty() ? "" : ",") + JexStringGetCStr(&r->id);
        Of(l)->Add("roster " + ids);
      };
      return x;
    }();
    return &t;
  }
};

// A portal service (not logged in) on its own timer manager, and its
// memberships built by hand.
class PortalMembershipTest : public ::testing::Test {
 protected:
  // Brings the layers up from the bottom: random numbers, TLS, SCIP, CMCP, then the conference
  // client. TearDownTestSuite takes them down in exactly the reverse order, so a new layer must be
  // added to both in matching places.
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexRandomInitialize());
    ASSERT_TRUE(JexCsTlsInitialize());
    ASSERT_TRUE(JexScipPlugInInitialize());
    ASSERT_TRUE(JexCmcpPlugInInitialize());
    ASSERT_TRUE(JexCsConfClientInitialize());
  }
  static void TearDownTestSuite() {
    JexCsConfClientUninitialize();
    JexCmcpPlugInUninitialize();
    JexScipPlugInUninitialize();
    JexCsTlsUninitialize();
    JexRandomUninitialize();
  }
  void SetUp() override {
    net_ = new sciptest::Network();  // the TCP and TLS transports the service finds
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "PmTest", JexThreadGetNormalPriority(), 1,
                                       JexMemoryGetAllocator()),
              nullptr);
    service_ = JexPortalServiceCreate("portal.test", 443, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, &timers_, 0, 0, nullptr, "EP-1", nullptr,
                                      false, nullptr, nullptr, JexMemoryGetAllocator());
    ASSERT_NE(service_, nullptr);
    // Must be set before the first Make, which gives heard_ to a membership as its listener.
    heard_.table = Heard::Table();
  }
  // The order matters: memberships go first because each holds a reference to the service, then
  // the service that uses the timer manager, then the timers, and last the network whose
  // transports the service looked up.
  void TearDown() override {
    // Drops the creation reference of each membership still listed. A test that releases one
    // itself has to clear made_ beforehand, or this loop would release it a second time.
    for (JexPortalMembership* m : made_) JexPortalMembershipRelease(m);
    made_.clear();
    JexPortalServiceStop(service_);
    JexPortalServiceRelease(service_);
    JexTimerManagerStop(&timers_);
    JexTimerManagerDestruct(&timers_);
    delete net_;
  }
  // A registered membership of room key in state, listening through heard_.
  JexPortalMembership* Make(const char* key, uint32_t state, bool listen = true,
                            bool mustRegister = true) {
    // The properties live only until the create call returns, yet tests read roomId long
    // afterwards, so the membership may not depend on p staying alive.
    JexRoomProperties p;
    JexRoomPropertiesConstructDefault(&p, JexMemoryGetAllocator());
    JexStringAssignCStr(&p.name, key);
    JexPortalMembership* m = JexPortalMembershipCreate(&p, service_, JexMemoryGetAllocator());
    JexRoomPropertiesDestruct(&p);
    EXPECT_NE(m, nullptr);
    if (m == nullptr) return nullptr;
    // State and listener are put in place under the lock and before the membership is registered,
    // so a lookup on another thread can't find it half prepared. The state is written directly,
    // which skips the transition logic and its logging and lets a test start anywhere.
    JexCriticalSectionEnter(&m->lock);
    m->state = state;
    if (listen) m->listener = reinterpret_cast<JexRoomMembershipListenerPtr*>(&heard_);
    JexCriticalSectionLeave(&m->lock);
    // Registration fails when the key is still taken by an earlier membership. The race tests
    // expect that now and then and pass mustRegister as false; the membership is then usable but
    // can't be found by key.
    const bool registered = JexPortalServiceAddMembership_(service_, m);
    if (mustRegister) {
      EXPECT_TRUE(registered);
    }
    // made_ now stands for the creation reference. The returned pointer is borrowed and must not
    // be released unless it is also removed from made_.
    made_.push_back(m);
    return m;
  }
  sciptest::Network* net_ = nullptr;
  JexTimerManager timers_;
  JexPortalService* service_ = nullptr;
  Heard heard_;
  std::vector<JexPortalMembership*> made_;
};

TEST_F(PortalMembershipTest, ConstructionKeysTheRoomAndStartsIdle) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalMembership", .onlyCategory = true});
  // Taken before the first membership exists, so the checks below measure the one reference that
  // each membership holds on its service.
  const int32_t before = service_->ref.count;
  JexPortalMembership* m = Make("room-7", JEX_PORTALMEMBERSHIPSTATE_IDLE, false);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(JexStringGetCStr(&m->roomId), "room-7");
  EXPECT_EQ(m->state, JEX_PORTALMEMBERSHIPSTATE_IDLE);
  EXPECT_EQ(m->memberParameter, 2u);
  // Still 1 although Make has registered it, which shows that the registry does not count as an
  // owner.
  EXPECT_EQ(JexPortalMembershipGetRefCount(m), 1);
  EXPECT_EQ(service_->ref.count, before + 1);
  EXPECT_EQ(m->participants.buckets.end - m->participants.buckets.begin, 7);
  // The handle is embedded in the membership, and FromHandle must lead from its address back to
  // the same object.
  EXPECT_EQ(JexPortalMembershipFromHandle(&m->handle), m);
  EXPECT_EQ(m->handle.table, JexPortalMembershipGetTable());
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "JexPortalMembershipConstruct"), 1);
  // Without properties: an empty key and default properties.
  JexPortalMembership* bare = JexPortalMembershipCreate(nullptr, service_, JexMemoryGetAllocator());
  ASSERT_NE(bare, nullptr);
  EXPECT_TRUE(JexStringIsEmpty(&bare->roomId));
  JexPortalMembershipRelease(bare);
  // The destruction of bare is the one logged so far, as m lives until TearDown. For the same
  // reason the service count is back at before + 1 and not at before.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, ", done"), 1);
  EXPECT_EQ(service_->ref.count, before + 1);
}

TEST_F(PortalMembershipTest, StateNames) {
  // Pins the numeric values as well as the names: 0 is the first state and 9 the last. 10 is the
  // first value past the end, and the largest uint32_t checks that the bound has no gap at the
  // top.
  EXPECT_STREQ(JexPortalMembershipStateGetName(0), "JEX_PORTALMEMBERSHIPSTATE_IDLE");
  EXPECT_STREQ(JexPortalMembershipStateGetName(5),
               "JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS");
  EXPECT_STREQ(JexPortalMembershipStateGetName(9), "JEX_PORTALMEMBERSHIPSTATE_DEAD");
  EXPECT_STREQ(JexPortalMembershipStateGetName(10), "Unknown");
  EXPECT_STREQ(JexPortalMembershipStateGetName(0xFFFFFFFFu), "Unknown");
}

TEST_F(PortalMembershipTest, SetStateLogsOnlyAChange) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalMembership", .onlyCategory = true});
  JexPortalMembership* m = Make("r", JEX_PORTALMEMBERSHIPSTATE_IDLE);
  // The first call changes IDLE to JOINED_ROOM and logs; the second finds the state already set
  // and must stay silent. Make adds no line of its own because it writes the field directly.
  JexPortalMembershipSeState(m, JEX_PORTALMEMBERSHIPSTATE_JOINED_ROOM);
  JexPortalMembershipSeState(m, JEX_PORTALMEMBERSHIPSTATE_JOINED_ROOM);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG,
                      "Update portal membersip state from (JEX_PORTALMEMBERSHIPSTATE_IDLE) to "
                      "(JEX_PORTALMEMBERSHIPSTATE_JOINED_ROOM)."),
            1)
      << log.Dump();
  // The shorter text matches any state change, so a count of 1 also rules out a second message
  // with other state names.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Update portal membersip state"), 1);
}

// The registry holds no reference and never revives a membership whose
// count reached zero: the last release takes it out of the map first.
TEST_F(PortalMembershipTest, LookupNeverRevivesAReleasedMembership) {
  JexPortalMembership* m = Make("gone", JEX_PORTALMEMBERSHIPSTATE_IDLE);
  JexPortalMembership* found = JexPortalServiceGetMembership(service_, "gone");
  ASSERT_EQ(found, m);
  // One reference from creation and one added by the lookup. Whoever looks a membership up has to
  // release it.
  EXPECT_EQ(JexPortalMembershipGetRefCount(m), 2);
  JexPortalMembershipRelease(found);
  // Cleared before the release, since m is about to be destroyed and TearDown must not touch it
  // again.
  made_.clear();
  JexPortalMembershipRelease(m);
  EXPECT_EQ(JexPortalServiceGetMembership(service_, "gone"), nullptr);
  // A count at zero is never raised again.
  JexPortalMembership zero;
  // Only the counter is set, to imitate a membership whose last release has begun. If TryAddRef
  // raised 0 to 1 here, a lookup could hand out an object that is already being destroyed.
  zero.refCount.count = 0;
  EXPECT_FALSE(JexPortalMembershipTryAddRef(&zero));
  EXPECT_EQ(zero.refCount.count, 0);
}

// Lookups on other threads race the last release: each lookup either gets
// a live membership (and releases it) or nothing.
TEST_F(PortalMembershipTest, LookupsRaceTheLastRelease) {
  std::atomic<bool> stop{false};
  std::atomic<int> hits{0};
  std::vector<std::thread> lookers;
  for (int t = 0; t < 3; ++t)
    lookers.emplace_back([&] {
      while (!stop.load()) {
        JexPortalMembership* f = JexPortalServiceGetMembership(service_, "race");
        if (f != nullptr) {
          // Reading the state is allowed because the lookup's reference keeps f alive until the
          // release below, even if the main thread has dropped its own meanwhile.
          EXPECT_EQ(JexPortalMembershipGetState(f), JEX_PORTALMEMBERSHIPSTATE_IDLE);
          hits.fetch_add(1);
          JexPortalMembershipRelease(f);
        }
      }
    });
  for (int i = 0; i < 200; ++i) {
    // The one before may still be held by a lookup: its key stays taken
    // until its own last release.
    JexPortalMembership* m = Make("race", JEX_PORTALMEMBERSHIPSTATE_IDLE, false, false);
    made_.clear();
    JexPortalMembershipRelease(m);
  }
  stop.store(true);
  // A looker may own the very last reference, so the key is certain to be gone only after every
  // thread has finished. Checking before the join could still find a live membership.
  for (auto& t : lookers) t.join();
  EXPECT_EQ(JexPortalServiceGetMembership(service_, "race"), nullptr);
}

// The portal session's handlers (on other threads) find memberships
// through the service while they are made and released; a join timer fires
// around the release too. Each handler works on a live membership or on
// none.
TEST_F(PortalMembershipTest, PortalCallbacksRaceTheRelease) {
  std::atomic<bool> stop{false};
  // Borrowed from the service, which outlives the caller threads because they are joined before
  // TearDown runs.
  JexPortalSession* session = JexPortalServiceGetSession(service_);
  std::vector<std::thread> callers;
  callers.emplace_back([&] {
    while (!stop.load()) {
      JexPortalMembershipRouterDiscoveryCompleted(service_, 0, nullptr);
      ReportMediaEnableFailed_(session, 3, service_);
    }
  });
  callers.emplace_back([&] {
    while (!stop.load()) JexPortalMembershipLeaveRequestFromPortal_(session, 0, service_);
  });
  for (int i = 0; i < 100; ++i) {
    // Alternating keys let a new membership register while the previous one, under the other key,
    // is still held by a handler. The state chosen is one in which router discovery finds the
    // membership and acts on it.
    JexPortalMembership* m =
        Make(i % 2 == 0 ? "race-a" : "race-b", JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER,
             true, false);
    JexTimerStart(&m->joinTimer, (i % 3) * 100000);  // 0, 0.1 or 0.2 ms
    // Every fourth round waits 0.2 ms, which gives the timer a chance to fire first. In round 4
    // the delay is (4 % 3) * 100000, or 0.1 ms, so it can expire during the sleep; rounds without
    // the sleep release while the timer may still be pending.
    if (i % 4 == 0) JexThreadSleep(200000);
    made_.clear();
    JexPortalMembershipRelease(m);
  }
  stop.store(true);
  for (auto& t : callers) t.join();
  // Which events arrived depends on thread timing, so they are thrown away and only the empty
  // registry is checked.
  heard_.Take();
  EXPECT_EQ(JexPortalServiceGetMembership(service_, "race-a"), nullptr);
  EXPECT_EQ(JexPortalServiceGetMembership(service_, "race-b"), nullptr);
}

// One transition: the membership in `from`, the trigger, the state after it
// and what the room heard.
struct Transition {
  const char* name;
  uint32_t from;
  std::function<void(JexPortalService*, JexPortalMembership*)> trigger;
  uint32_t to;
  // The exact events in order. An empty list means that the room must hear nothing, not that the
  // events are left unchecked.
  std::vector<std::string> heard;
};

// Plays the end of the portal's join command. A result of 200 is success and other values are
// portal fault codes. The completion gets a reference of its own, so the one that the test holds
// is not used up by it.
void Soap(JexPortalService*, JexPortalMembership* m, uint32_t result) {
  JexPortalMembershipAddRef(m);  // the command's reference
  JexPortalMembershipJoinAsyncDone_(nullptr, nullptr, result, m);
}
// The handler finds the membership through the service, so the second parameter is there just to
// fit Transition::trigger. The same goes for the two manager helpers below.
void Discovery(JexPortalService* s, JexPortalMembership*) {
  JexPortalMembershipRouterDiscoveryCompleted(s, 0, nullptr);
}
void ManagerLeave(JexPortalService* s, JexPortalMembership*) {
  JexPortalMembershipLeaveRequestFromPortal_(JexPortalServiceGetSession(s), 0, s);
}
// Used where the join is refused, so the call must return false. The row that uses it also expects
// no event.
void ManagerJoin(JexPortalService* s, JexPortalMembership*) {
  EXPECT_FALSE(JexPortalMembershipJoinRequestFromPortal_(
      JexPortalServiceGetSession(s), "scip:zr@127.0.0.1:1;transport=TCP", "c-1@zelka.test",
      "scip:ep@127.0.0.1:2;transport=TCP", "Ann", false, false, s));
}
// Calls through the ops table, the way the conference member itself would. The member argument is
// null, so the join result has to be handled without it.
void MemberJoined(JexPortalMembership* m, uint32_t result) {
  m->memberListener.ops->onJoinResult(&m->memberListener, nullptr, result);
}
void SessionEnded(JexPortalMembership* m, int32_t reason) {
  m->sessionListener.ops->terminated(&m->sessionListener, nullptr, reason);
}

// One key serves every row, which works because each row drops its membership before the next one
// registers.
const char* const kRoom = "room-1";
using S = JexPortalMembershipState;

// Lists the expected behaviour row by row. Most endings are "failed" before media runs and
// "disabled" once it does, but there are exceptions: the join timer reports "failed 19" even with
// media started. A loss of network or a portal failure during negotiation is reported without
// leaving that state.
std::vector<Transition> Transitions() {
  using P = JexPortalService*;
  using M = JexPortalMembership*;
  const S idle = JEX_PORTALMEMBERSHIPSTATE_IDLE, noMedia = JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA,
          settingUp = JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER,
          setUp = JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_ROUTER_SETUP_COMPLETED,
          negotiating = JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS,
          started = JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED,
          disabling = JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_DISABLING_MEDIA,
          dead = JEX_PORTALMEMBERSHIPSTATE_DEAD;
  // Reasons mostly follow the maps tested at the end: fault 1041 becomes 3, so the room hears
  // "failed 3", and session end 3 with media becomes "disabled 2". Session end 1 with media
  // departs from its map and gives "failed 7".
  return {
      {"SoapOkWhileSettingUp", settingUp, [](P s, M m) { Soap(s, m, 200); }, setUp, {}},
      {"SoapOkAfterDiscoveryChangesNothing", setUp, [](P s, M m) { Soap(s, m, 200); }, setUp, {}},
      {"SoapWrongPinGoesIdle", settingUp, [](P s, M m) { Soap(s, m, 1015); }, idle, {"failed 2"}},
      {"SoapRoomFull", setUp, [](P s, M m) { Soap(s, m, 1041); }, noMedia, {"failed 3"}},
      {"SoapUnknownFault", settingUp, [](P s, M m) { Soap(s, m, 1099); }, noMedia, {"failed 19"}},
      {"SoapFaultDuringNegotiationIgnored", negotiating, [](P s, M m) { Soap(s, m, 1041); },
       negotiating, {}},
      {"SoapFaultWithMediaIgnored", started, [](P s, M m) { Soap(s, m, 1015); }, started, {}},
      {"DiscoveryBeforeSoap", settingUp, &Discovery, setUp, {"route 0"}},
      {"DiscoveryAfterSoap", setUp, &Discovery, setUp, {"route 0"}},
      {"DiscoveryInWrongState", noMedia, &Discovery, noMedia, {"failed 17"}},
      {"ManagerJoinWithoutMediaRefused", noMedia, &ManagerJoin, noMedia, {}},
      {"ManagerLeaveWithMedia", started, &ManagerLeave, noMedia, {"disabled 2"}},
      {"ManagerLeaveWhileStopping", disabling, &ManagerLeave, noMedia, {"disabled 2"}},
      {"ManagerLeaveBeforeMedia", setUp, &ManagerLeave, noMedia, {"failed 17"}},
      {"JoinTimerDuringSetUp", setUp, [](P, M m) { joinRoomTimerExpired_(nullptr, m); }, noMedia,
       {"alive", "failed 19"}},
      {"JoinTimerWithMedia", started, [](P, M m) { joinRoomTimerExpired_(nullptr, m); }, noMedia,
       {"failed 19"}},
      {"ConnectionLostWithMedia", started, [](P, M m) { reportConnectionLostOnNetworkFailure(m); },
       noMedia, {"disabled 1"}},
      {"ConnectionLostOtherwiseIgnored", negotiating,
       [](P, M m) { reportConnectionLostOnNetworkFailure(m); }, negotiating, {}},
      {"NetworkLostDuringNegotiation", negotiating, [](P, M m) { JexPortalMembershipNetworkLost(m); },
       negotiating, {"failed 19"}},
      {"NetworkLostWithMedia", started, [](P, M m) { JexPortalMembershipNetworkLost(m); }, noMedia,
       {"disabled 1"}},
      {"NetworkLostWithoutMedia", noMedia, [](P, M m) { JexPortalMembershipNetworkLost(m); }, noMedia,
       {}},
      {"LogoutWithMedia", started,
       [](P, M m) {
         // The report comes first, while the state still tells whether media was running: started
         // gives "disabled 1" here, and setting up gives "failed 16" in the next row. Marking the
         // membership dead is a separate step.
         JexPortalMembershipReportLogout(m);
         JexPortalMembershipMarkDead(m);
       },
       dead, {"disabled 1"}},
      {"LogoutDuringSetUp", settingUp,
       [](P, M m) {
         JexPortalMembershipReportLogout(m);
         JexPortalMembershipMarkDead(m);
       },
       dead, {"failed 16"}},
      {"MediaFailureFromThePortal", negotiating,
       [](P s, M) { ReportMediaEnableFailed_(JexPortalServiceGetSession(s), 9, s); }, negotiating,
       {"failed 9"}},
      {"MemberJoined", negotiating, [](P, M m) { MemberJoined(m, 0); }, started, {"enabled"}},
      {"MemberJoinedAgain", started, [](P, M m) { MemberJoined(m, 0); }, started, {"enabled"}},
      {"MemberJoinedWhenIdle", idle, [](P, M m) { MemberJoined(m, 0); }, idle, {}},
      {"MemberRefused", negotiating, [](P, M m) { MemberJoined(m, 3); }, noMedia, {"failed 1"}},
      {"MemberJoinExchangeFailed", negotiating, [](P, M m) { MemberJoined(m, 9); }, noMedia,
       {"failed 18"}},
      {"MemberLeft", disabling,
       [](P, M m) { m->memberListener.ops->onLeft(&m->memberListener, nullptr, true); }, noMedia,
       {"disabled 0"}},
      {"MemberLeftWhenIdle", idle,
       [](P, M m) { m->memberListener.ops->onLeft(&m->memberListener, nullptr, true); }, idle, {}},
      {"MemberLeftWhenDead", dead,
       [](P, M m) { m->memberListener.ops->onLeft(&m->memberListener, nullptr, true); }, dead, {}},
      {"ConferenceEnded", started,
       [](P, M m) { m->memberListener.ops->onEnded(&m->memberListener, nullptr, 2); }, noMedia,
       {"disabled 2"}},
      {"ConferenceEndedReasonZero", started,
       [](P, M m) { m->memberListener.ops->onEnded(&m->memberListener, nullptr, 0); }, noMedia,
       {"disabled 1"}},
      {"SessionEndedWithMedia", started, [](P, M m) { SessionEnded(m, 3); }, noMedia,
       {"disabled 2"}},
      {"SessionEndedRemoteTerminated", started, [](P, M m) { SessionEnded(m, 7); }, noMedia,
       {"disabled 1"}},
      {"SessionEndedDuringNegotiation", negotiating, [](P, M m) { SessionEnded(m, 6); }, noMedia,
       {"failed 7"}},
      {"SessionEndedNoOtherPath", started, [](P, M m) { SessionEnded(m, 1); }, noMedia,
       {"failed 7"}},
      {"SessionEndedWhenDead", dead, [](P, M m) { SessionEnded(m, 7); }, dead, {"failed 7"}},
      // No conference-control member can be opened (no SCIP service here).
      {"SessionAcceptedWithoutMember", negotiating,
       [](P, M m) { m->sessionListener.ops->accepted(&m->sessionListener, nullptr); }, noMedia,
       {"failed 18"}},
  };
}

TEST_F(PortalMembershipTest, TransitionTable) {
  for (const Transition& t : Transitions()) {
    // Adds the row's name to any failure message, as all rows share the same assertions.
    SCOPED_TRACE(t.name);
    JexPortalMembership* m = Make(kRoom, t.from);
    ASSERT_NE(m, nullptr);
    t.trigger(service_, m);
    // Compares names instead of numbers so that a failure prints readable states.
    EXPECT_STREQ(JexPortalMembershipStateGetName(JexPortalMembershipGetState(m)),
                 JexPortalMembershipStateGetName(t.to));
    // Read right after the trigger returns, so the membership has to report on the calling thread
    // before it returns. Taking the events also empties heard_ for the next row.
    EXPECT_EQ(heard_.Take(), t.heard);
    made_.clear();
    JexPortalMembershipRelease(m);
  }
}

// The portal's join faults as the membership reports them: the wrong PIN
// returns to IDLE, every other fault leaves the room without media.
TEST_F(PortalMembershipTest, JoinFaultsOneToTwelve) {
  struct Fault {
    uint32_t code;
    int32_t reason;
  };
  // The faults that have a reason of their own. Anything else falls back to 19, as the row with
  // 1099 in the transition table shows.
  const Fault faults[] = {{1006, 1}, {1015, 2}, {1041, 3}, {1045, 4}, {1034, 5},
                          {1039, 6}, {1044, 7}, {1042, 8}, {1016, 9}, {1013, 12}};
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.code);
    JexPortalMembership* m = Make(kRoom, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER);
    {
      JexSessionCapabilities caps;
      JexSessionCapabilitiesConstruct(&caps, nullptr, nullptr, 100, false, JexMemoryGetAllocator());
      // SetCapabilities is called with the membership's lock held. Capabilities are stored here so
      // that the check after the fault has something to see dropped.
      JexCriticalSectionEnter(&m->lock);
      EXPECT_TRUE(JexPortalMembershipSetCapabilities(m, &caps));
      JexCriticalSectionLeave(&m->lock);
      JexSessionCapabilitiesDestruct(&caps);
    }
    // For 1015 this gives "failed 2" and IDLE; for 1006 it gives "failed 1" and a room without
    // media.
    Soap(service_, m, f.code);
    EXPECT_EQ(JexPortalMembershipGetState(m), f.code == 1015 ? JEX_PORTALMEMBERSHIPSTATE_IDLE
                                                             : JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
    EXPECT_EQ(heard_.Take(), std::vector<std::string>{"failed " + std::to_string(f.reason)});
    EXPECT_FALSE(m->hasLocalCapabilities);  // dropped with the call
    made_.clear();
    JexPortalMembershipRelease(m);
  }
}

// Events for a membership the portal session's handlers cannot find (idle
// memberships are not the session's conference) change nothing.
TEST_F(PortalMembershipTest, HandlersWithoutTheirMembershipDoNothing) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalMembership", .onlyCategory = true});
  JexPortalMembership* m = Make(kRoom, JEX_PORTALMEMBERSHIPSTATE_IDLE);
  Discovery(service_, m);
  ManagerLeave(service_, m);
  ReportMediaEnableFailed_(JexPortalServiceGetSession(service_), 3, service_);
  EXPECT_FALSE(JexPortalMembershipJoinRequestFromPortal_(JexPortalServiceGetSession(service_), "a",
                                                         "b", "c", "d", false, false, service_));
  // This handler searches by room id instead of by the session's conference, so an unknown id is
  // used to make it miss.
  joinRoomSoapResponseRecieved_(service_, "no-such-room", 200);
  EXPECT_EQ(m->state, JEX_PORTALMEMBERSHIPSTATE_IDLE);
  EXPECT_TRUE(heard_.Take().empty());
  // Each count of 1 depends on the calls above being made once; calling a handler again would
  // change the numbers.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Joining conference ZelkaRouter Discovery Completed, PMS is null"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed to find portal service membership"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Joining conference ReportMediaEnableFailed is rejected"), 1);
}

// A join request from the conference manager whose SCIP session cannot be
// started (the SCIP service is refused its transports here) ends without
// media and reason 18; the conference client stays for the next one.
TEST_F(PortalMembershipTest, ManagerJoinThatCannotStartFailsWith18) {
  // Router setup has to be complete for the join to be attempted. From the state without media the
  // same request is refused with no event at all, as the table shows.
  JexPortalMembership* m = Make(kRoom, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_ROUTER_SETUP_COMPLETED);
  EXPECT_FALSE(JexPortalMembershipJoinRequestFromPortal_(
      JexPortalServiceGetSession(service_), "scip:zr@127.0.0.1:9;transport=TCP", "c-1@zelka.test",
      "scip:ep@127.0.0.1:9;transport=TCP", "Ann", false, false, service_));
  EXPECT_EQ(m->state, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
  EXPECT_EQ(heard_.Take(), std::vector<std::string>{"failed 18"});
  // The name and conference address are stored before the session is started, and a failed start
  // does not clear them.
  EXPECT_STREQ(JexStringGetCStr(&m->displayName), "Ann");
  EXPECT_STREQ(JexStringGetCStr(&m->conferenceAddress), "c-1@zelka.test");
  EXPECT_EQ(m->session, nullptr);
}

// A room number from router discovery that differs from the room's id
// re-keys the membership in the service's map.
TEST_F(PortalMembershipTest, DiscoveryRoomNumberReKeysTheMembership) {
  JexPortalMembership* m = Make(kRoom, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER);
  // Gives the room the id that discovery is compared with. 4711 differs from "room-1", and that
  // triggers the new key.
  JexStringAssignCStr(&m->roomEntity.entityId, kRoom);
  EXPECT_TRUE(JexPortalMembershipRouterDiscoveryCompleted(service_, 4711, nullptr));
  EXPECT_EQ(heard_.Take(), std::vector<std::string>{"route 4711"});
  EXPECT_STREQ(JexStringGetCStr(&m->roomId), "4711");
  // The old key must be gone and not merely joined by a second one, or the registry would keep an
  // entry that no longer matches roomId.
  EXPECT_EQ(JexPortalServiceGetMembership(service_, kRoom), nullptr);
  JexPortalMembership* f = JexPortalServiceGetMembership(service_, "4711");
  EXPECT_EQ(f, m);
  JexPortalMembershipRelease(f);
}

// The roster is taken only while media runs; then it is merged into the
// participants (by uri) and reported.
TEST_F(PortalMembershipTest, RosterOnlyWithMedia) {
  // Negotiation is the last step before media starts, so a roster that arrives here is still too
  // early.
  JexPortalMembership* m = Make(kRoom, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS);
  JexVector<JexRosterMember> roster;
  JexVectorRosterMemberConstructDefault(&roster, JexMemoryGetAllocator());
  JexRosterMember r;
  JexRosterMemberConstruct(&r, "scip:ann@127.0.0.1", JexMemoryGetAllocator());
  JexStringAssignCStr(&r.information, "meta");
  // The vector keeps its own copy of the element, so r can be destroyed straight away.
  JexVectorRosterMemberPushBack(&roster, &r);
  JexRosterMemberDestruct(&r);
  JexPortalParticipant* p = JexPortalParticipantCreate(m, "User_1");
  ASSERT_NE(p, nullptr);
  // The participant is stored under the id "User_1" but has the same uri as the roster entry, so
  // only a match by uri can connect the two.
  JexStringAssignCStr(&p->uri, "scip:ann@127.0.0.1");
  JexUnorderedMapInsertResult<JexString, JexVoidPtr> inserted;
  JexVoidPtr value = p;
  JexUnorderedMapStringInsert(&inserted, &m->participants, &p->id, &value);
  m->memberListener.ops->onRoster(&m->memberListener, nullptr, &roster);
  EXPECT_TRUE(heard_.Take().empty());
  // Switches the state directly under the lock, so nothing but the state differs between the two
  // deliveries of the same roster.
  JexCriticalSectionEnter(&m->lock);
  m->state = JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED;
  JexCriticalSectionLeave(&m->lock);
  m->memberListener.ops->onRoster(&m->memberListener, nullptr, &roster);
  bool reported = false;
  // rfind with position 0 tests whether the string starts with "roster ". Only the prefix is
  // checked, so the ids in the report and any other events are left open.
  for (const std::string& e : heard_.Take()) reported = reported || e.rfind("roster ", 0) == 0;
  EXPECT_TRUE(reported);
  JexVectorRosterMemberDestruct(&roster);
}

// A plain TEST without the fixture, since the maps are pure functions that need no service, timers
// or library setup.
TEST(PortalMembershipReasons, Maps) {
  struct Row {
    int32_t in, out;
  };
  // 200 is included although it is not a fault: the map has no special case for it and gives the
  // general reason 19, just as for the unknown 1099.
  for (Row r : std::vector<Row>{{1006, 1}, {1015, 2}, {1041, 3}, {1045, 4}, {1034, 5}, {1039, 6},
                                {1044, 7}, {1042, 8}, {1016, 9}, {1013, 12}, {200, 19}, {1099, 19}})
    EXPECT_EQ(JexPortalMembershipJoinFaultReason((uint32_t)r.in), r.out) << r.in;
  // Covers session end reasons 0 to 11 without a gap. Several share a result, for example 4, 6 and
  // 10 all become 7.
  for (Row r : std::vector<Row>{{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 7}, {5, 3}, {6, 7}, {7, 1},
                                {8, 1}, {9, 6}, {10, 7}, {11, 3}})
    EXPECT_EQ(JexPortalMembershipSessionEndToDisabled(r.in), r.out) << r.in;
  // These are the codes behind the refused joins in the transition table: 3 is heard as "failed 1"
  // and 9 as "failed 18".
  for (Row r : std::vector<Row>{{1, 14}, {2, 17}, {3, 1}, {4, 13}, {5, 3}, {9, 18}, {6, 19}, {10, 19}})
    EXPECT_EQ(JexPortalMembershipMemberJoinToFailed((uint32_t)r.in), r.out) << r.in;
  // Reason 0 becomes 1, so an ended conference is not reported as "disabled 0", the event for an
  // ordinary leave. 2, 3, 6 and 7 pass through unchanged, and 901 becomes 7.
  for (Row r : std::vector<Row>{{0, 1}, {2, 2}, {3, 3}, {6, 6}, {7, 7}, {901, 7}})
    EXPECT_EQ(JexPortalMembershipMemberEndToDisabled((uint32_t)r.in), r.out) << r.in;
}

}  // namespace portalmembership_test

// The connectivity monitor: its start rules and the outside reports on a
// connection that is not signed in, and its pings against a Prosody server
// the test starts (a component that does not exist is marked unavailable,
// traffic marks it available again; the server's own domain stays
// available).
#include "jex/xmpp/plugin/jexxmppconnectivitymonitor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "common/prosodyserver.h"
#include "xmpp/xmppsession.h"

namespace {

// Checks the monitor in two settings: driven by hand with intervals of an hour or more, so that
// the statuses come from reported updates, and live with intervals of 20 and 40 ms, so that pings
// produce them. In both, the monitor's callback appends each status to a recorder, where 1 means
// unavailable and 0 available again. The first test reads that list right after each update; the
// second polls it until enough statuses are in. A monitor is constructed, started, stopped and
// then destructed, and the connection and timers it was given outlive it.
const JexTime kMs = 1000000;
// JexTime counts nanoseconds here, which is why the expected log text shows kHour as 3600000 ms.
const JexTime kHour = 3600 * 1000 * kMs;

// Keeps every status in order of arrival. The mutex is needed because the live test polls the list
// while the monitor's callback adds to it.
struct Statuses {
  std::mutex mutex;
  std::vector<int32_t> seen;
  static void Record(JexXmppConnectivityMonitor*, void* data, int32_t status) {
    Statuses* s = static_cast<Statuses*>(data);
    std::lock_guard<std::mutex> l(s->mutex);
    s->seen.push_back(status);
  }
  // Returns a copy made under the lock, so callers can compare and index it without holding the
  // mutex.
  std::vector<int32_t> Get() {
    std::lock_guard<std::mutex> l(mutex);
    return seen;
  }
  // Waits (20 s at most) until `count` statuses were reported.
  bool WaitFor(size_t count) {
    for (int i = 0; i < 2000 && Get().size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Get().size() >= count;
  }
};

JexTestProsodyOptions AliceOnly() {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}};
  return o;
}

TEST(XmppConnectivityMonitorTest, StartRulesAndOutsideReports) {
  Session s("alice@localhost", "s3cret", JEX_LOGINTYPE_Password, 9);
  JexTestLogCapture log("info@JexSignaling");
  Statuses statuses;
  JexXmppConnectivityMonitor m;
  ASSERT_NE(
      JexXmppConnectivityMonitorConstruct(&m, "svcs.localhost", s.C(), s.Timers(),
                                          &Statuses::Record, &statuses, JexMemoryGetAllocator()),
      nullptr);
  // The third argument, 30 ns, is below the second, one hour, so the start is refused and nothing
  // is marked as started.
  EXPECT_FALSE(JexXmppConnectivityMonitorStart(&m, kHour, 30));
  EXPECT_FALSE(m.started);
  ASSERT_TRUE(JexXmppConnectivityMonitorStart(&m, kHour, 2 * kHour));
  EXPECT_EQ(m.currentInterval, 2 * kHour);
  // A longer normal interval leaves the current one; a shorter one takes over.
  EXPECT_TRUE(JexXmppConnectivityMonitorStart(&m, kHour, 3 * kHour));
  EXPECT_EQ(m.currentInterval, 2 * kHour);
  // One nanosecond above the second argument is still accepted, and being shorter than the current
  // two hours it takes over.
  EXPECT_TRUE(JexXmppConnectivityMonitorStart(&m, kHour, kHour + 1));
  EXPECT_EQ(m.currentInterval, kHour + 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      "Start monitoring svcs.localhost (3600000 ms 7200000 ms), "
                      "already started=0"),
            1)
      << log.Dump();

  // Statuses pile up over the steps, so each row holds the whole list expected so far, not just
  // what its own update adds.
  struct Step {
    int32_t update;
    std::vector<int32_t> statuses;
  };
  // One error reports nothing, the second reports 1, and a third adds nothing because the state is
  // unchanged. Traffic reports 0 once and also clears the error count, so the single error after
  // it stays silent. The unknown value 7 is only logged.
  const Step steps[] = {
      {JEX_XMPPCONNECTIVITYUPDATE_Error, {}},
      {JEX_XMPPCONNECTIVITYUPDATE_Error, {1}},
      {JEX_XMPPCONNECTIVITYUPDATE_Error, {1}},
      {JEX_XMPPCONNECTIVITYUPDATE_TrafficSuccess, {1, 0}},
      {JEX_XMPPCONNECTIVITYUPDATE_TrafficSuccess, {1, 0}},
      {JEX_XMPPCONNECTIVITYUPDATE_Error, {1, 0}},
      {7, {1, 0}},
  };
  for (const Step& step : steps) {
    EXPECT_TRUE(JexXmppConnectivityMonitorUpdate(&m, step.update));
    EXPECT_EQ(statuses.Get(), step.statuses) << "after update " << step.update;
  }
  EXPECT_EQ(m.currentInterval, kHour + 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unknown connectivity status update: 7"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      "Too many errors from component svcs.localhost "
                      "(marking unavailable)"),
            1);
  EXPECT_TRUE(JexXmppConnectivityMonitorStop(&m));
  JexXmppConnectivityMonitorDestruct(&m);
}

TEST(XmppConnectivityMonitorTest, PingsMarkAComponentUnavailableAndTrafficBringsItBack) {
  JexTestProsody prosody(AliceOnly());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Session s("alice@localhost", "s3cret", JEX_LOGINTYPE_Password, prosody.Port());
  ASSERT_EQ(JexXmppSignalingConnectionConnect(s.C()), 0);
  ASSERT_TRUE(s.WaitFor("result 0")) << s.Dump() << prosody.Log();
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstruct(&timers, "Monitor", JexThreadGetNormalPriority(), 1,
                                     JexMemoryGetAllocator()),
            nullptr);
  JexTestLogCapture log("info@JexSignaling");
  // One recorder for each monitor, so that a wait counts the statuses of that monitor alone.
  Statuses missing, server;
  JexXmppConnectivityMonitor gone, here;
  ASSERT_NE(
      JexXmppConnectivityMonitorConstruct(&gone, "nothere.localhost", s.C(), &timers,
                                          &Statuses::Record, &missing, JexMemoryGetAllocator()),
      nullptr);
  ASSERT_NE(
      JexXmppConnectivityMonitorConstruct(&here, "localhost", s.C(), &timers, &Statuses::Record,
                                          &server, JexMemoryGetAllocator()),
      nullptr);
  ASSERT_TRUE(JexXmppConnectivityMonitorStart(&gone, 20 * kMs, 40 * kMs));
  ASSERT_TRUE(JexXmppConnectivityMonitorStart(&here, 20 * kMs, 40 * kMs));
  // The missing component fails its first ping; traffic marks it available
  // and the next ping marks it unavailable again.
  ASSERT_TRUE(missing.WaitFor(1)) << log.Dump();
  EXPECT_TRUE(JexXmppConnectivityMonitorUpdate(&gone, JEX_XMPPCONNECTIVITYUPDATE_TrafficSuccess));
  ASSERT_TRUE(missing.WaitFor(3)) << log.Dump();
  EXPECT_EQ(missing.Get()[0], 1);
  EXPECT_EQ(missing.Get()[1], 0);
  EXPECT_EQ(missing.Get()[2], 1);
  // Two errors mark the server unavailable; its next ping marks it
  // available again.
  JexXmppConnectivityMonitorUpdate(&here, JEX_XMPPCONNECTIVITYUPDATE_Error);
  JexXmppConnectivityMonitorUpdate(&here, JEX_XMPPCONNECTIVITYUPDATE_Error);
  ASSERT_TRUE(server.WaitFor(2)) << log.Dump();
  // The first status being 1 also shows that successful pings before the errors reported nothing:
  // the monitor begins as available and reports changes only.
  EXPECT_EQ(server.Get()[0], 1);
  EXPECT_EQ(server.Get()[1], 0);
  EXPECT_GE(log.Count(JEX_LOGLEVEL_INFO,
                      "Ping failed from component alice@localhost/desk to "
                      "component nothere.localhost (marking unavailable)"),
            1)
      << log.Dump();
  EXPECT_GE(log.Count(JEX_LOGLEVEL_INFO,
                      "Ping success from component alice@localhost/desk to "
                      "component localhost (marking available)"),
            1)
      << log.Dump();
  // Both monitors use the connection and the timers, so they are stopped before the stack and
  // destructed before the timer manager goes.
  JexXmppConnectivityMonitorStop(&gone);
  JexXmppConnectivityMonitorStop(&here);
  JexXmppSignalingConnectionSetListener(s.C(), nullptr);
  JexXmppSignalingConnectionStopTimers(s.C());
  JexXmppSignalingStackStop(s.Stack());
  JexXmppConnectivityMonitorDestruct(&gone);
  JexXmppConnectivityMonitorDestruct(&here);
  JexTimerManagerStop(&timers);
  JexTimerManagerDestruct(&timers);
}

}  // namespace

// The endpoint's analytics and its log and error listeners, with pushes
// caught by python3's http.server.
#include "common/heap.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/analytics/jexanalytics.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "networkservice/httppeer.h"
#include "transport/pythonpeer.h"
#include "zelkaapi_endpointobject.h"

namespace zelkaendpointanalytics_test {

namespace {

// Builds endpoints through the fixture and checks their analytics collector, event table, push
// service, and log and error listeners. The listeners are plain functions without a context
// argument, so what they see lands in globals or function statics. Those outlive a test, so most
// are emptied before use. The fixture owns the handles, and the raw endpoint pointers that tests
// work with are valid only while a handle holds the endpoint. Process-wide settings go in before
// the first construction. At the end the handles are released and the clean-up threads joined
// before the library's start count is checked.
JexLogCategory TestCategory() { return JexLogRegisterCategory("ZelkaEndpointTest", "test"); }

class ZelkaEndpointAnalyticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    std::string machineId = temp_ / "machine-id";
    std::ofstream(machineId) << "00112233445566778899aabbccddeeff\n";
    // The member keeps the path's characters alive until TearDown passes null, so the pointer
    // given to the setter stays valid for the whole test.
    machineIdPath_ = machineId;
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
  }
  // The order matters. Endpoints go first, while the test's settings still apply. The clean-up
  // threads are joined next, because a release may have handed an endpoint's destruction to one of
  // them, and that endpoint's library start would otherwise still be counted below.
  void TearDown() override {
    for (JexSharedVoidPtr& h : handles_) JexSharedVoidPtrDestruct(&h);
    handles_.clear();
    // Only a test that called StartPeer has a peer. The stop line is sent before the object that
    // carries it is deleted.
    if (peer_ != nullptr) {
      peer_->WriteLine("stop");
      delete peer_;
    }
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    ZelkaExecutorJoinCleanUps(true);
    // An EXPECT rather than an ASSERT, so that the loop after it still runs on failure and gives
    // back leftover starts. Otherwise one failing test would upset the count in the next.
    EXPECT_EQ(ZelkaClientGetStartCount(), 0);
    while (ZelkaClientGetStartCount() > 0) ZelkaClientUninitialize();
  }
  // Stores the handle in the fixture before constructing into it, so TearDown releases it even
  // when an assertion ends the test early. The result is a borrowed pointer, or null when the
  // construction fails.
  ZelkaEndpoint* Construct() {
    handles_.emplace_back();
    // This address is good only until the vector grows again, so it is not kept beyond this call.
    JexSharedVoidPtr* h = &handles_.back();
    if (ZelkaEndpointConstruct(h, nullptr, 0, 8, nullptr, Heap()) == nullptr) return nullptr;
    return ZelkaEndpointGet(h, "test");
  }
  // ASSERT_NE only returns from this function, not from the test, so the caller wraps the call in
  // ASSERT_NO_FATAL_FAILURE to stop there too.
  void StartPeer() {
    peer_ = new JexTestPythonPeer(JexTestHttpPeerProgram(temp_.Path()));
    std::string line;
    // rfind with position 0 is a prefix test. Lines the server prints before its port line are
    // skipped.
    while (peer_->ReadLine(&line) && line.rfind("PORTS ", 0) != 0) {
    }
    // Drops the six characters of the prefix and reads the first number after it: "PORTS 8123"
    // gives 8123. Text that is not a number leaves 0, which the next check catches.
    std::istringstream(line.substr(6)) >> port_;
    ASSERT_NE(port_, 0);
  }
  // The next request the server saw: its line and body.
  std::pair<std::string, std::string> NextRequest() {
    std::string line, request, body;
    // Blocks until the server has printed a whole request. If its output ends first, the strings
    // gathered so far are returned, possibly empty. "REQ POST /x" yields "POST /x".
    while (peer_->ReadLine(&line)) {
      if (line.rfind("REQ ", 0) == 0) request = line.substr(4);
      if (line.rfind("BODY ", 0) == 0) body = line.substr(5);
      if (line == "END") break;
    }
    return {request, body};
  }

  JexTestTempFolder temp_{"zelkaendpointanalytics"};
  std::string machineIdPath_;
  std::vector<JexSharedVoidPtr> handles_;
  JexTestPythonPeer* peer_ = nullptr;
  int port_ = 0;
};

TEST_F(ZelkaEndpointAnalyticsTest, TheCollectorStartsWithTheEndpointAndRestarts) {
  handles_.reserve(2);
  ZelkaEndpoint* e = Construct();
  ASSERT_NE(e, nullptr);
  // Construction alone starts the collector, while the push service waits for an explicit start
  // with a URL.
  EXPECT_TRUE(ZelkaEndpointIsGoogleAnalyticsServiceEnabled(e));
  EXPECT_FALSE(ZelkaEndpointIsNuvarisServiceEnabled(e));
  // a second start while it runs is refused
  EXPECT_FALSE(ZelkaEndpointStartGoogleAnalyticsService(e, nullptr));
  {
    JexTestLogCapture log({.filter = "info@ZelkaEndpoint", .category = "ZelkaEndpoint"});
    EXPECT_TRUE(ZelkaEndpointStopGoogleAnalyticsService(e));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Google analytics service is stopped"), 1) << log.Dump();
  }
  EXPECT_FALSE(ZelkaEndpointIsGoogleAnalyticsServiceEnabled(e));
  ZelkaEndpointGoogleAnalyticsOptions options;
  ZelkaEndpointGoogleAnalyticsOptionsConstructDefault(&options, Heap());
  JexStringAssignCStr(&options.id, "G-ABCDEF1234");
  // The refused start leaves the options as they were, so adding the key is enough for the next
  // attempt.
  EXPECT_FALSE(ZelkaEndpointStartGoogleAnalyticsService(e, &options));  // id without key
  JexStringAssignCStr(&options.key, "app-key");
  EXPECT_TRUE(ZelkaEndpointStartGoogleAnalyticsService(e, &options));
  // Destructed before the values are read back below, which shows that the endpoint holds its own
  // copy of the id and key.
  ZelkaEndpointGoogleAnalyticsOptionsDestruct(&options);

  // A lambda must capture nothing to convert to a function pointer, and a static can be used
  // without a capture. It keeps its value between runs, hence the clear.
  static std::string seen;
  seen.clear();
  EXPECT_TRUE(ZelkaEndpointGetGoogleAnalyticsOptions(
      e, [](const JexSharedVoidPtr* endpoint, const ZelkaEndpointGoogleAnalyticsOptions* o) {
        EXPECT_FALSE(JexSharedPtrIsNull(endpoint));
        seen = std::string(o->id.text) + "/" + o->key.text;
      }));
  EXPECT_EQ(seen, "G-ABCDEF1234/app-key");
  {
    JexTestLogCapture log({.filter = "warning@ZelkaEndpoint", .category = "ZelkaEndpoint"});
    // A missing callback is not a failure: the call returns true and only warns.
    EXPECT_TRUE(ZelkaEndpointGetGoogleAnalyticsOptions(e, nullptr));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Callback is not triggered."), 1) << log.Dump();
  }
  // the endpoint option restarts it with a new id and key
  EXPECT_TRUE(ZelkaEndpointRestartGoogleAnalyticsService(e, "G-ZYXWVU9876", "other"));
  EXPECT_TRUE(ZelkaEndpointGetGoogleAnalyticsOptions(
      e, [](const JexSharedVoidPtr*, const ZelkaEndpointGoogleAnalyticsOptions* o) {
        seen = std::string(o->id.text) + "/" + o->key.text;
      }));
  EXPECT_EQ(seen, "G-ZYXWVU9876/other");
  EXPECT_NE(ZelkaEndpointGetAnalytics(e), nullptr);
}

TEST_F(ZelkaEndpointAnalyticsTest, OnlyOneOfIdAndKeyFailsTheConstruction) {
  // The test takes a start of its own, so the count of 1 after the failed construction shows that
  // the endpoint gave back whatever it had taken.
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  ASSERT_TRUE(ZelkaOptionsStoreString("id", "G-ABCDEF1234"));
  JexSharedVoidPtr handle;
  {
    JexTestLogCapture log({.filter = "error@ZelkaEndpoint", .category = "ZelkaEndpoint"});
    EXPECT_EQ(ZelkaEndpointConstruct(&handle, nullptr, 0, 8, nullptr, Heap()), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed to start Google Analytics service."), 1)
        << log.Dump();
  }
  EXPECT_EQ(ZelkaClientGetStartCount(), 1);
  ASSERT_TRUE(ZelkaOptionsStoreString("key", "app-key"));
  // The same handle is used again, so a failed construction must leave it fit for another attempt.
  ASSERT_NE(ZelkaEndpointConstruct(&handle, nullptr, 0, 8, nullptr, Heap()), nullptr);
  ZelkaEndpoint* e = ZelkaEndpointGet(&handle, "test");
  static std::string seen;
  EXPECT_TRUE(ZelkaEndpointGetGoogleAnalyticsOptions(
      e, [](const JexSharedVoidPtr*, const ZelkaEndpointGoogleAnalyticsOptions* o) {
        seen = std::string(o->id.text) + "/" + o->key.text;
      }));
  EXPECT_EQ(seen, "G-ABCDEF1234/app-key");
  // This handle is not in the fixture's list, so the test releases it itself, before giving up its
  // own start.
  JexSharedVoidPtrDestruct(&handle);
  ZelkaClientUninitialize();
}

struct Entry {
  int32_t category, action;
  bool enable;
  bool operator==(const Entry& o) const {
    return category == o.category && action == o.action && enable == o.enable;
  }
};
std::vector<Entry> g_table;

// Copies the values out of the rows, so the tests do not depend on the rows outliving the
// callback. Each call replaces the earlier snapshot.
void ReadTable(const JexSharedVoidPtr*,
               const ZelkaEndpointGoogleAnalyticsEventTable* const* entries, JexSizeT count) {
  g_table.clear();
  for (JexSizeT i = 0; i < count; ++i)
    g_table.push_back({entries[i]->eventCategory, entries[i]->eventAction, entries[i]->enable});
}

// Searches by action alone, since the category follows from the action. The pointer leads into
// g_table and is dead after the next ReadTable. An absent action gives null.
const Entry* Find(int32_t action) {
  for (const Entry& x : g_table)
    if (x.action == action) return &x;
  return nullptr;
}

TEST_F(ZelkaEndpointAnalyticsTest, TheEventTableAndItsSwitches) {
  ZelkaEndpoint* e = Construct();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(ZelkaEndpointGetGoogleAnalyticsEventTable(e, nullptr));
  ASSERT_TRUE(ZelkaEndpointGetGoogleAnalyticsEventTable(e, &ReadTable));
  ASSERT_FALSE(g_table.empty());
  // On a fresh endpoint every row is enabled and its category agrees with the one computed from
  // its action.
  for (const Entry& x : g_table) {
    EXPECT_EQ(x.category, JexAnalyticsEventCategoryOfAction(x.action)) << x.action;
    EXPECT_TRUE(x.enable) << x.action;
  }
  ASSERT_NE(Find(JEX_ANALYTICSEVENTACTION_LoginSuccess), nullptr);

  // Conversions: in range unchanged, else the unknown values.
  struct Case {
    // Category 4 is the last real one and 5 the unknown one. So 4 stays 4, while -1 and 40 both
    // become 5.
    int32_t given, category, action;
  } cases[] = {{0, 0, 0}, {4, 4, 30}, {5, 5, 31}, {-1, 5, 31}, {40, 5, 31}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZelkaEndpointAnalyticsCategory(c.given), c.category) << c.given;
  }
  // Actions follow the same pattern with 30 as the last real value and 31 as the unknown one: 40
  // and -2 both give 31.
  EXPECT_EQ(ZelkaEndpointAnalyticsAction(30), 30);
  EXPECT_EQ(ZelkaEndpointAnalyticsAction(31), 31);
  EXPECT_EQ(ZelkaEndpointAnalyticsAction(40), 31);
  EXPECT_EQ(ZelkaEndpointAnalyticsAction(-2), 31);

  {
    JexTestLogCapture log({.filter = "info@ZelkaEndpoint", .category = "ZelkaEndpoint"});
    EXPECT_TRUE(ZelkaEndpointGoogleAnalyticsControlEventAction(
        e, JEX_ANALYTICSEVENTCATEGORY_Login, JEX_ANALYTICSEVENTACTION_LoginSuccess, false));
    // The message prints numbers: both the login category and the login success action are 0, and
    // false prints as 0.
    EXPECT_EQ(
        log.Count(JEX_LOGLEVEL_INFO,
                  "Control analytics event action eventCategory: 0, eventAction: 0, enable: 0"),
        1)
        << log.Dump();
  }
  // action 40 stands for the unknown action 31, which controls nothing
  EXPECT_FALSE(ZelkaEndpointGoogleAnalyticsControlEventAction(e, 0, 40, false));
  // g_table is a snapshot, so it must be read again to show a switch made since.
  ASSERT_TRUE(ZelkaEndpointGetGoogleAnalyticsEventTable(e, &ReadTable));
  ASSERT_NE(Find(JEX_ANALYTICSEVENTACTION_LoginSuccess), nullptr);
  EXPECT_FALSE(Find(JEX_ANALYTICSEVENTACTION_LoginSuccess)->enable);
  EXPECT_TRUE(Find(JEX_ANALYTICSEVENTACTION_UserTypeGuest)->enable);
  // every action of a category at once
  EXPECT_TRUE(ZelkaEndpointGoogleAnalyticsControlEventAction(e, JEX_ANALYTICSEVENTCATEGORY_UserType,
                                                             JEX_ANALYTICSEVENTACTION_All, false));
  ASSERT_TRUE(ZelkaEndpointGetGoogleAnalyticsEventTable(e, &ReadTable));
  EXPECT_FALSE(Find(JEX_ANALYTICSEVENTACTION_UserTypeGuest)->enable);
  // The wildcard action reaches only its own category, so a conference action stays enabled.
  EXPECT_TRUE(Find(JEX_ANALYTICSEVENTACTION_JoinConferenceSuccess)->enable);
  EXPECT_FALSE(ZelkaEndpointGoogleAnalyticsSendAction(e, 40));
}

TEST_F(ZelkaEndpointAnalyticsTest, APushCarriesTheEventsAndClearsWhatItCarried) {
  ASSERT_NO_FATAL_FAILURE(StartPeer());
  ZelkaEndpoint* e = Construct();
  ASSERT_NE(e, nullptr);
  {
    JexTestLogCapture log({.filter = "error@ZelkaEndpoint", .category = "ZelkaEndpoint"});
    EXPECT_FALSE(ZelkaEndpointStartNuvarisService(e, nullptr));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed to start Nuvaris service, Server Url : "), 1)
        << log.Dump();
  }
  EXPECT_STREQ(ZelkaEndpointGetNuvarisServiceUrl(e), "");
  // The null in the middle does not end the list. The count of 3 is passed along, and the JSON
  // keeps three params.
  const char* params[] = {"a", nullptr, "c"};
  ASSERT_TRUE(ZelkaEndpointNuvarisNotifyApplicationEvent(e, "AppStarted", params, 3));
  // Lands in the library's list, while the call before it filled the application's list. Each
  // report array below therefore has one element.
  ASSERT_TRUE(ZelkaEndpointEventsNotifyMediaEnabled(e, "room-1"));

  // Shared by the two lambdas: write constructs both arrays and release destructs them. The calls
  // must alternate, since constructing over live arrays would lose what they hold.
  JexJson library, application;
  auto write = [&](ZelkaEndpointEventsMark* mark) {
    JexJsonConstructArray(&library, Heap());
    JexJsonConstructArray(&application, Heap());
    EXPECT_TRUE(ZelkaEndpointAnalyticsEventsToJson(e, &library, &application, mark));
  };
  auto release = [&] {
    JexJsonDestruct(&library);
    JexJsonDestruct(&application);
  };
  // Remembers how far the written report reached, so that a later push clears just those events.
  ZelkaEndpointEventsMark mark;
  write(&mark);
  EXPECT_EQ(JexJsonArrayGetSize(&library), 1u);
  ASSERT_EQ(JexJsonArrayGetSize(&application), 1u);
  // Borrowed from the application array, so it must not be used after release.
  JexJson* event = JexJsonArrayGetElement(&application, 0);
  EXPECT_STREQ(JexJsonGetString(JexJsonObjectGet(event, "event"))->text, "AppStarted");
  EXPECT_EQ(JexJsonArrayGetSize(JexJsonObjectGet(event, "params")), 3u);
  release();

  // not started: the push is refused and the events stay
  EXPECT_FALSE(ZelkaEndpointNuvarisSendData(e, "{\"streams\":[]}", &mark));
  EXPECT_EQ(ZelkaEndpointEventsGetCount(&e->events, false), 1u);

  const std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/";
  ASSERT_TRUE(ZelkaEndpointStartNuvarisService(e, base.c_str()));
  EXPECT_TRUE(ZelkaEndpointIsNuvarisServiceEnabled(e));
  // The service appends its push path to the base, which already ends in a slash.
  EXPECT_EQ(std::string(ZelkaEndpointGetNuvarisServiceUrl(e)), base + "loki/api/v1/push");
  // an event recorded after the report was written is not cleared by it
  ASSERT_TRUE(ZelkaEndpointNuvarisNotifyApplicationEvent(e, "Later", nullptr, 0));
  // The body is sent as given and need not match the report. What gets cleared depends on the mark
  // alone.
  ASSERT_TRUE(ZelkaEndpointNuvarisSendData(e, "{\"streams\":[1]}", &mark));
  auto seen = NextRequest();
  EXPECT_EQ(seen.first, "POST /loki/api/v1/push");
  EXPECT_EQ(seen.second, "{\"streams\":[1]}");
  EXPECT_EQ(ZelkaEndpointEventsGetCount(&e->events, true), 0u);
  // Two application events were recorded and the mark covered the first, so one remains. The flag
  // picks the list: true for the library's, false for the application's.
  ASSERT_EQ(ZelkaEndpointEventsGetCount(&e->events, false), 1u);
  write(nullptr);
  EXPECT_STREQ(
      JexJsonGetString(JexJsonObjectGet(JexJsonArrayGetElement(&application, 0), "event"))->text,
      "Later");
  release();
  // without a mark a push clears both lists
  ASSERT_TRUE(ZelkaEndpointNuvarisSendData(e, "{}", nullptr));
  NextRequest();
  EXPECT_EQ(ZelkaEndpointEventsGetCount(&e->events, false), 0u);

  EXPECT_TRUE(ZelkaEndpointStopNuvarisService(e));
  EXPECT_FALSE(ZelkaEndpointIsNuvarisServiceEnabled(e));
}

// ---------------------------------------------------------------------------
// Log and error listeners

std::mutex g_lock;
std::vector<std::string> g_first, g_second;

void OnLogFirst(const JexSharedVoidPtr* endpoint, const ZelkaLogRecord* record) {
  EXPECT_FALSE(JexSharedPtrIsNull(endpoint));
  std::lock_guard<std::mutex> hold(g_lock);
  g_first.push_back(record->message);
}
void OnLogSecond(const JexSharedVoidPtr*, const ZelkaLogRecord* record) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_second.push_back(record->message);
}
// Compares whole messages, not parts of them, and takes the lock itself, so a caller must not hold
// it.
bool Saw(const std::vector<std::string>& list, const std::string& text) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (const std::string& s : list)
    if (s == text) return true;
  return false;
}

TEST_F(ZelkaEndpointAnalyticsTest, LogRecordsGoToTheEndpointThatStartedTheSink) {
  // Two handles will be added. Reserving room keeps the second from moving the first.
  handles_.reserve(2);
  ZelkaEndpoint* first = Construct();
  ZelkaEndpoint* second = Construct();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  g_first.clear();
  g_second.clear();
  // A filter that cannot be understood is refused and leaves no sink behind, so the owner stays
  // null.
  EXPECT_FALSE(ZelkaEndpointRegisterLogEventListener(first, &OnLogFirst, "nosuchlevel@nowhere"));
  EXPECT_EQ(ZelkaClientLogListenerSinkGetOwner(), nullptr);
  ASSERT_TRUE(ZelkaEndpointRegisterLogEventListener(first, &OnLogFirst, nullptr));
  EXPECT_EQ(ZelkaClientLogListenerSinkGetOwner(), first);
  // a second endpoint registers, but the records keep going to the first
  ASSERT_TRUE(ZelkaEndpointRegisterLogEventListener(second, &OnLogSecond, nullptr));
  EXPECT_EQ(ZelkaClientLogListenerSinkGetOwner(), first);
  JEX_LOG_WARNING(TestCategory(), "warning one");
  JEX_LOG_INFO(TestCategory(), "below the level");
  // Checked without waiting: the listener must have run by the time the logging call returns. A
  // null filter lets warnings through but not info records.
  EXPECT_TRUE(Saw(g_first, "warning one"));
  EXPECT_FALSE(Saw(g_first, "below the level"));
  EXPECT_FALSE(Saw(g_second, "warning one"));
  // the second's unregistration does not stop the first's sink
  EXPECT_TRUE(ZelkaEndpointUnregisterLogEventListener(second));
  JEX_LOG_WARNING(TestCategory(), "warning two");
  EXPECT_TRUE(Saw(g_first, "warning two"));
  EXPECT_TRUE(ZelkaEndpointUnregisterLogEventListener(first));
  EXPECT_EQ(ZelkaClientLogListenerSinkGetOwner(), nullptr);
  JEX_LOG_WARNING(TestCategory(), "warning three");
  EXPECT_FALSE(Saw(g_first, "warning three"));
  // with a filter; the endpoint's destruction stops the sink it started
  ASSERT_TRUE(
      ZelkaEndpointRegisterLogEventListener(second, &OnLogSecond, "info@ZelkaEndpointTest"));
  JEX_LOG_INFO(TestCategory(), "info now");
  EXPECT_TRUE(Saw(g_second, "info now"));
  JexSharedVoidPtrDestruct(&handles_[1]);
  // Leaves the slot as an empty handle, because TearDown destructs every element again.
  JexSharedVoidPtrConstructDefault(&handles_[1]);
  EXPECT_EQ(ZelkaClientLogListenerSinkGetOwner(), nullptr);
}

// The last handle released inside OnLog: the endpoint cannot be destructed
// inside the log system (its destruction logs and stops the sink), so a
// clean-up thread does it.
JexSharedVoidPtr g_lastHandle;
std::atomic<int> g_releases{0};
// The handle is emptied right after its release, so later records find it null and do nothing. A
// second release would drop a reference this listener no longer owns.
void OnLogRelease(const JexSharedVoidPtr*, const ZelkaLogRecord*) {
  if (!JexSharedPtrIsNull(&g_lastHandle)) {
    g_releases++;
    JexSharedVoidPtrDestruct(&g_lastHandle);
    JexSharedVoidPtrConstructDefault(&g_lastHandle);
  }
}

TEST_F(ZelkaEndpointAnalyticsTest, TheLastReleaseInsideOnLogStopsTheSink) {
  ZelkaEndpoint* e = Construct();
  ASSERT_NE(e, nullptr);
  g_releases = 0;
  JexSharedVoidPtrConstructDefault(&g_lastHandle);
  // The swap moves the only handle into the global without adding a reference, leaving an empty
  // one to pop. The listener's release is then the last one outside the log system.
  JexSharedPtrSwap(&g_lastHandle, &handles_.back());
  handles_.pop_back();
  ASSERT_TRUE(ZelkaEndpointRegisterLogEventListener(e, &OnLogRelease, nullptr));
  JEX_LOG_WARNING(TestCategory(), "release now");
  EXPECT_EQ(g_releases.load(), 1);
  // The destruction runs on a clean-up thread, so the owner and the start count are settled only
  // after this join.
  ZelkaExecutorJoinCleanUps(true);
  EXPECT_EQ(ZelkaClientLogListenerSinkGetOwner(), nullptr);
  EXPECT_EQ(ZelkaClientGetStartCount(), 0);
  JEX_LOG_WARNING(TestCategory(), "nobody listens");
  EXPECT_EQ(g_releases.load(), 1);
}

std::vector<std::string> g_errors;
std::vector<std::string> g_errorIds;  // the endpoint's id, read through the export in the callback
// A null operation must arrive here as an empty string, since appending a null pointer to a
// std::string is undefined. The test raises error 1 with null and expects "1 ".
void OnError(const JexSharedVoidPtr* endpoint, int32_t error, const char* operation) {
  g_errors.push_back(std::to_string(error) + " " + operation);
  const char* id = ZelkaEndpointGetIdNative(const_cast<JexSharedVoidPtr*>(endpoint));
  g_errorIds.push_back(id != nullptr ? id : "");
}
// A callback that unregisters its own family does not wait for itself.
ZelkaEndpoint* g_unregistering = nullptr;
// Records its text only after the unregistration has returned, so finding it in g_errors proves
// the call did not block on its own callback. The endpoint comes from a global, which must be set
// before the error is raised.
void OnErrorUnregister(const JexSharedVoidPtr*, int32_t, const char*) {
  ZelkaEndpointUnregisterErrorEventListener(g_unregistering);
  g_errors.push_back("unregistered");
}

TEST_F(ZelkaEndpointAnalyticsTest, ErrorsReachTheRegisteredListener) {
  ZelkaEndpoint* e = Construct();
  ASSERT_NE(e, nullptr);
  g_errors.clear();
  g_errorIds.clear();
  // The result tells whether a listener took the error, so without one it is false.
  EXPECT_FALSE(ZelkaEndpointRaiseError(e, 3, "ZelkaEndpointSelectLocalWindowShare"));
  ASSERT_TRUE(ZelkaEndpointRegisterErrorEventListener(e, &OnError));
  EXPECT_TRUE(ZelkaEndpointRaiseError(e, 3, "ZelkaEndpointSelectLocalWindowShare"));
  EXPECT_TRUE(ZelkaEndpointRaiseError(e, 1, nullptr));
  ASSERT_TRUE(ZelkaEndpointRegisterErrorEventListener(e, &OnErrorUnregister));  // replaces
  g_unregistering = e;
  EXPECT_TRUE(ZelkaEndpointRaiseError(e, 2, "x"));
  // The listener removed itself during the previous call, so nobody is left to take this error.
  // Unregistering once more still succeeds.
  EXPECT_FALSE(ZelkaEndpointRaiseError(e, 2, "x"));
  EXPECT_TRUE(ZelkaEndpointUnregisterErrorEventListener(e));
  EXPECT_EQ(g_errors, (std::vector<std::string>{"3 ZelkaEndpointSelectLocalWindowShare", "1 ",
                                                "unregistered"}));
  // The endpoint handed to the listener is good for the exports while it runs.
  const std::string id = ZelkaEndpointGetId(e);
  EXPECT_FALSE(id.empty());
  // Two ids for three delivered errors, because the replacing listener stores none.
  EXPECT_EQ(g_errorIds, (std::vector<std::string>{id, id}));
}

}  // namespace

namespace {

// Atomic because the four logging threads deliver records at the same time.
std::atomic<int> g_delivered{0};
void OnLogCount(const JexSharedVoidPtr*, const ZelkaLogRecord*) { g_delivered++; }

// Threads log while the family is registered and unregistered, and the last
// handle goes while they still log: a relay that then holds the last
// reference hands it to a clean-up thread. (The library stays started
// around the run: the log the threads write to lives as long as it.)
TEST_F(ZelkaEndpointAnalyticsTest, RelaysRunWhileTheFamilyChangesAndTheEndpointGoes) {
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  ZelkaEndpoint* e = Construct();
  ASSERT_NE(e, nullptr);
  // The threads hold a reference to this flag, so it must outlive them. They are joined before the
  // test ends.
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&stop] {
      while (!stop.load()) JEX_LOG_WARNING(TestCategory(), "busy");
    });
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(ZelkaEndpointRegisterLogEventListener(e, &OnLogCount, nullptr));
    ASSERT_TRUE(ZelkaEndpointUnregisterLogEventListener(e));
  }
  // Left registered so that the endpoint goes with a live listener. The wait after it is satisfied
  // by a delivery from this or an earlier registration.
  ASSERT_TRUE(ZelkaEndpointRegisterLogEventListener(e, &OnLogCount, nullptr));
  while (g_delivered.load() == 0) std::this_thread::yield();
  // Drops the test's only handle while the threads still log, so a relay in progress may be
  // holding the last reference. The endpoint pointer must not be used from here on.
  JexSharedVoidPtrDestruct(&handles_.back());
  handles_.pop_back();
  stop = true;
  // The logging threads end before the clean-up threads are joined, since a relay on one of them
  // could still hand over the endpoint. Joining the other way round could miss that.
  for (std::thread& t : threads) t.join();
  ZelkaExecutorJoinCleanUps(true);
  EXPECT_EQ(ZelkaClientLogListenerSinkGetOwner(), nullptr);
  // The remaining start is the test's own, and the endpoint's has been given back.
  EXPECT_EQ(ZelkaClientGetStartCount(), 1);
  ZelkaClientUninitialize();
}

}  // namespace

}  // namespace zelkaendpointanalytics_test

/*
 * Builds real endpoints on a private machine id and checks what they push out, store and give
 * back. Settings travel from an endpoint setter through a table of function pointers into plain
 * TestUser or TestRoom records, which the tests then read directly. Those tables, like the failing
 * step, the device-name hook and the statistic rate, are set without naming an endpoint, so they
 * outlive a test unless someone puts them back. The fixture resets what it installs itself; a test
 * that installs more has to undo it. An endpoint counts as one start of the client library, and a
 * test must have released its handles by the time TearDown checks that the count is zero.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexpropertyvalue.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstringpair.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkacodecs.h"
#include "jex/zelkaclient/endpoint/zelkaendpointoptions.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/zelkaclient/core/zelkaaudiosettings.h"
#include "jex/analytics/jexanalytics.h"
#include "jex/zelkaclient/endpoint/zelkacpuprofile.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/ui/jexui.h"
#include "tests/common/failingallocator.h"
#include "tests/common/logcapture.h"
#include "tests/common/tempfolder.h"

namespace zelkaendpoint_test {

namespace {

// Test users: a record per user that the pushed settings land in.
struct TestUser {
  std::string turn;
  bool certificateRequired = false;
  std::string pool;
  double latitude = 0;
  std::vector<std::string> classes;
  bool raw = false;
  // Counts calls only; the pushed lists are not kept. The other fields hold the last value
  // received.
  int productInfoPushes = 0;
  uint32_t upperThreshold = 0;
};

// The cast is unchecked, so the handle must come from MakeUser and still hold its object.
TestUser* UserOf(const JexSharedVoidPtr* user) { return static_cast<TestUser*>(user->object); }

// Stands in for the real user functions. The lambdas capture nothing, which lets them convert to
// plain function pointers, so the user handle is their only way to a record. Texts are copied into
// std::string, so a record stays readable after the caller's strings are gone.
const ZelkaEndpointUserOps kTestUserOps = {
    .setLocation = [](const JexSharedVoidPtr* u, double latitude,
                      double) { UserOf(u)->latitude = latitude; },
    .setPool = [](const JexSharedVoidPtr* u,
                  const JexString* pool) { UserOf(u)->pool = pool->text; },
    .setTurnServer =
        [](const JexSharedVoidPtr* u, const JexString* uri, bool required) {
          UserOf(u)->turn = uri->text;
          UserOf(u)->certificateRequired = required;
        },
    .setProductInfo = [](const JexSharedVoidPtr* u, const JexVector<JexStringPair>*,
                         const JexVector<JexStringPair>*) { UserOf(u)->productInfoPushes++; },
    .setMessageClasses =
        [](const JexSharedVoidPtr* u, const JexVector<JexString>* classes, bool raw) {
          // A push carries the whole list, not an addition. Without the clear, a second push of
          // TORVEN and X would leave TORVEN twice.
          UserOf(u)->classes.clear();
          for (const JexString* c = classes->begin; c != classes->end; ++c)
            UserOf(u)->classes.push_back(c->text);
          UserOf(u)->raw = raw;
        },
    .getStats =
        [](const JexSharedVoidPtr* u, ZelkaUserStats* stats) {
          (void)u;
          // The id set here is what the statistics test finds again in userStats.
          JexStringAssignCStr(&stats->id, "user-1");
          return true;
        },
    .setFactors =
        [](const JexSharedVoidPtr* u, const void* factors) {
          // The table passes the factors as an untyped pointer; the cast has to match the struct
          // the endpoint hands over.
          UserOf(u)->upperThreshold =
              static_cast<const JexResourceManagerParameters*>(factors)->cpuFactors.upperThreshold;
        },
};

// Ignores the allocator because the record comes from new, not from Heap(); freeing it any other
// way would mismatch.
void DeleteUser(void* object, JexAllocator*) { delete static_cast<TestUser*>(object); }

// The caller owns the returned reference and must end it with JexSharedVoidPtrDestruct, which runs
// DeleteUser once no reference is left.
JexSharedVoidPtr MakeUser() {
  JexSharedVoidPtr user;
  JexSharedVoidPtrConstruct(&user, new TestUser(), Heap(), &DeleteUser);
  return user;
}

// Gives a test its own temporary folder and machine id, and puts the process-wide switches it
// touches back afterwards.
class ZelkaEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    std::string machineId = temp_ / "machine-id";
    // The unnamed stream is closed at the end of this statement, so the file is complete before an
    // endpoint can read it.
    std::ofstream(machineId) << "00112233445566778899aabbccddeeff\n";
    machineIdPath_ = machineId;
    // The path is a member, not a local, so the pointer stays valid until TearDown passes nullptr.
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetUserOps(&kTestUserOps);
    ZelkaEndpointSetWatchInterfaces_(false);
  }
  // Clean-up threads are joined before the count is read, since a stop handed to one of them may
  // not have happened yet.
  void TearDown() override {
    ZelkaEndpointSetFailingStep_(0);
    ZelkaEndpointSetUserOps(nullptr);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    ZelkaExecutorJoinCleanUps(true);
    // EXPECT rather than ASSERT, so that the loop below still runs after a failure and returns the
    // surplus starts; the next test then begins at zero.
    EXPECT_EQ(ZelkaClientGetStartCount(), 0);
    while (ZelkaClientGetStartCount() > 0) ZelkaClientUninitialize();
  }
  // Builds an endpoint with no view, view style 0 and no log filter. The returned pointer holds no
  // reference of its own: it is good only as long as the handle is, and callers must not use it
  // after destructing that. Returns null if construction fails.
  ZelkaEndpoint* Construct(JexSharedVoidPtr* handle) {
    if (ZelkaEndpointConstruct(handle, nullptr, 0, 8, nullptr, Heap()) == nullptr) return nullptr;
    return ZelkaEndpointGet(handle, "test");
  }
  JexTestTempFolder temp_{"zelkaendpoint"};
  std::string machineIdPath_;
};

// Pins the values a fresh endpoint starts with; later tests build on several of them, such as the
// low-bandwidth threshold of 200 and the single message class.
TEST_F(ZelkaEndpointTest, ConstructHoldsTheLibraryUntilDestruct) {
  JexSharedVoidPtr handle;
  ZelkaEndpoint* e = Construct(&handle);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ZelkaClientGetStartCount(), 1);
  EXPECT_EQ(e->rendererType, ZELKA_ENDPOINTRENDERERTYPE_None);
  EXPECT_EQ(e->cpuTradeOffProfile, 1);
  EXPECT_EQ(e->maxSendBitRate, -1);
  EXPECT_TRUE(e->turnCertificateRequired);
  EXPECT_EQ(e->lowBandwidth[2], 200u);
  ASSERT_EQ(e->messageClasses.end - e->messageClasses.begin, 1);
  EXPECT_STREQ(e->messageClasses.begin->text, "MSGCLASS_TORVEN");
  EXPECT_TRUE(JexVectorStringPairContainsName(&e->productInfo, "ApplicationOS"));
  EXPECT_EQ(strlen(ZelkaEndpointGetId(e)), 64u);
  JexSharedVoidPtrDestruct(&handle);
  // Nothing asynchronous was requested, so the stop has happened by the time the destruct returns
  // and no waiting is needed.
  EXPECT_EQ(ZelkaClientGetStartCount(), 0);
}

// Goes through the ways construction can fail: a refused argument, a forced failure at a step, and
// a failed allocation. In all three the start taken at the beginning has to be returned.
TEST_F(ZelkaEndpointTest, RefusedViewStylesAndFailingStepsGiveTheStartBack) {
  JexSharedVoidPtr handle;
  for (int32_t style : {3, 4}) {
    EXPECT_EQ(ZelkaEndpointConstruct(&handle, nullptr, style, 8, nullptr, Heap()), nullptr);
    EXPECT_EQ(ZelkaClientGetStartCount(), 0);
  }
  // Steps count from 1 up to and including the step count; 0 means that no step fails, which is
  // why the loop starts at 1 and 0 is set afterwards.
  for (int32_t step = 1; step <= ZelkaEndpointGetStepCount_(); ++step) {
    JexTestFailingAllocator fa;
    ZelkaEndpointSetFailingStep_(step);
    EXPECT_EQ(ZelkaEndpointConstruct(&handle, nullptr, 0, 8, nullptr, fa.Get()), nullptr) << step;
    // The handle must come back null, as the next round reuses it and nobody destructs it in
    // between.
    EXPECT_TRUE(JexSharedPtrIsNull(&handle));
    EXPECT_EQ(ZelkaClientGetStartCount(), 0);
    EXPECT_EQ(fa.Problems(), "") << step;
  }
  ZelkaEndpointSetFailingStep_(0);
  // Every allocation failing in turn: nothing leaks, the start is given back.
  // (The library stays started around the run so that each attempt only
  // counts its start.)
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  // Has no upper limit because the number of allocations is not known. If a construction made 3 of
  // them, rounds 1 to 3 would hit the failure, and round 4 would run through without one and end
  // the loop.
  for (JexSizeT n = 1;; ++n) {
    JexTestFailingAllocator fa;
    fa.FailAt(n);
    // A failed allocation need not fail the construction, so success is tested here rather than
    // assumed from the round; only a built endpoint has a handle to destruct.
    if (ZelkaEndpointConstruct(&handle, nullptr, 0, 8, nullptr, fa.Get()) != nullptr)
      JexSharedVoidPtrDestruct(&handle);
    // Work still running on a clean-up thread could hold memory or a start, and the two checks
    // below would then report a leak that is none.
    ZelkaExecutorJoinCleanUps(true);
    // The one start left is the outer one taken before the loop.
    ASSERT_EQ(ZelkaClientGetStartCount(), 1) << n;
    ASSERT_EQ(fa.Problems(), "") << n;
    if (!fa.FailureHit()) break;
  }
  // Gives back the outer start, or TearDown would find a count of 1.
  ZelkaClientUninitialize();
}

// The application's log filter reaches the running sinks; one the log
// system refuses is logged and the endpoint is built anyway. A view given
// to the constructor is shown by a composite renderer at once.
TEST_F(ZelkaEndpointTest, TheLogFilterAndTheViewGivenAtConstructionAreApplied) {
  JexSharedVoidPtr handle;
  {
    // Lives only in this block, so both endpoints are constructed while it listens and the view
    // part below runs without it.
    JexTestLogCapture log("warning");
    ASSERT_NE(ZelkaEndpointConstruct(&handle, nullptr, 0, 8, "warning info@ZelkaClient", Heap()),
              nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "logger filter"), 0) << log.Dump();
    JexSharedVoidPtr second;
    // Built while the first endpoint still exists, so a refused filter is seen not to stop
    // construction even when the library is already started.
    ASSERT_NE(ZelkaEndpointConstruct(&second, nullptr, 0, 8, "nosuchlevel@@", Heap()), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                        "Failed to set console logger filter to 'nosuchlevel@@' (unknown category "
                        "or invalid syntax)"),
              1)
        << log.Dump();
    JexSharedVoidPtrDestruct(&second);
  }
  JexSharedVoidPtrDestruct(&handle);
  // Both endpoints must be gone before the second half reuses the handle.
  ASSERT_EQ(ZelkaClientGetStartCount(), 0);

  ASSERT_TRUE(JexUiInitialize());
  // No window is created here. The constructor and the look-up below get the address of this same
  // variable, so it has to live until the endpoint is destructed.
  uint64_t window = 0x4a0002;
  ZelkaEndpoint* e = nullptr;
  if (ZelkaEndpointConstruct(&handle, &window, 1, 4, nullptr, Heap()) != nullptr)
    e = ZelkaEndpointGet(&handle, "test");
  ASSERT_NE(e, nullptr);
  // Without a composite renderer the view cannot be checked. GTEST_SKIP returns from the test, so
  // the endpoint and the UI have to be released before it.
  if (ZelkaEndpointGetRendererType_(e) != ZELKA_ENDPOINTRENDERERTYPE_Composite) {
    JexSharedVoidPtrDestruct(&handle);
    JexUiUninitialize();
    GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine";
  }
  JexSharedVoidPtr renderer;
  // The view is passed as the address of its bytes, hence the cast; the value must equal the one
  // given at construction for the renderer to be found.
  EXPECT_TRUE(ZelkaEndpointFindRendererForView(e, reinterpret_cast<const char*>(&window),
                                               &renderer));
  // The look-up fills in a reference that the test owns; it is dropped before the endpoint and the
  // UI go away.
  JexSharedVoidPtrDestruct(&renderer);
  JexSharedVoidPtrDestruct(&handle);
  JexUiUninitialize();
}

// Jobs run on executor threads, so g_ran is written under this lock; the test thread takes it too
// while jobs may still arrive.
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::string> g_ran;

// Notes that a job ran, under its name or as "?" when it has none. The energy job is posted
// without properties and so shows up as "?".
void RecordJob(JexProperties* properties) {
  JexString* name = JexPropertiesGetString(properties, "name");
  std::lock_guard<std::mutex> hold(g_lock);
  g_ran.push_back(name != nullptr ? name->text : "?");
  g_changed.notify_all();
}

// Posts RecordJob under a name and returns whether the endpoint accepted it. The set is destructed
// right after the call although the job may run later, so the job cannot rely on this local set.
// The portalService property marks a job that is still accepted after Disable.
bool Post(ZelkaEndpoint* e, const char* name, bool portal) {
  JexProperties set;
  JexPropertiesConstruct(&set, Heap());
  JexPropertiesAddStringCStr(&set, "name", name, true);
  if (portal) JexPropertiesAddStringCStr(&set, "portalService", "", true);
  bool ok = ZelkaEndpointExecuteAsync(e, &RecordJob, &set);
  JexPropertiesDestruct(&set);
  return ok;
}

// Posts on both sides of Disable. The refusal is checked twice: by the return value of the post,
// and by the name "refused" missing from what ran.
TEST_F(ZelkaEndpointTest, DisableRefusesAllButPortalJobsAndReleasesTheEnergyExecutor) {
  JexSharedVoidPtr handle;
  ZelkaEndpoint* e = Construct(&handle);
  ASSERT_NE(e, nullptr);
  g_ran.clear();
  EXPECT_TRUE(Post(e, "before", false));
  EXPECT_TRUE(ZelkaEndpointPostEnergy(e, &RecordJob, nullptr));
  EXPECT_FALSE(ZelkaEndpointDisable(e));
  // Disable drops the energy executor itself, so the later energy post has nowhere to go and
  // returns false.
  EXPECT_TRUE(JexSharedPtrIsNull(&e->energyExecutor));
  EXPECT_FALSE(ZelkaEndpointPostEnergy(e, &RecordJob, nullptr));
  EXPECT_FALSE(Post(e, "refused", false));
  EXPECT_TRUE(Post(e, "portal", true));
  ZelkaEndpointDisable(e);  // a second Disable stops nothing twice
  {
    std::unique_lock<std::mutex> hold(g_lock);
    // Three jobs were accepted: "before", the energy job and "portal". The predicate is tested
    // before sleeping, so jobs that finished earlier are not missed.
    g_changed.wait(hold, [] { return g_ran.size() >= 3; });
  }
  JexSharedVoidPtrDestruct(&handle);
  // Jobs from different executors finish in no fixed order, so the names are sorted before
  // comparing; "?" comes before the letters in ASCII.
  std::sort(g_ran.begin(), g_ran.end());
  EXPECT_EQ(g_ran, (std::vector<std::string>{"?", "before", "portal"}));
}

// Pool and TURN server are set before a user registers, the rest after, so both ways for a setting
// to reach a user are covered.
TEST_F(ZelkaEndpointTest, UsersGetTheSettingsWhenTheyRegisterAndWhenTheyChange) {
  JexSharedVoidPtr handle;
  ZelkaEndpoint* e = Construct(&handle);
  ASSERT_NE(e, nullptr);
  ZelkaEndpointSetPool(e, "pool-a");
  ZelkaEndpointSetTURNAddressCredentials(e, "127.0.0.1", 3478, "u", "p&ip=1.2.3.4", 2);
  JexSharedVoidPtr first = MakeUser(), second = MakeUser();
  ZelkaEndpointOnUserAdded(e, &first);
  EXPECT_EQ(UserOf(&first)->pool, "pool-a");
  EXPECT_EQ(UserOf(&first)->turn, "turn:127.0.0.1:3478?transport=udp&usr=u&pwd=p%26ip%3D1.2.3.4");
  EXPECT_TRUE(UserOf(&first)->certificateRequired);
  EXPECT_EQ(UserOf(&first)->latitude, 0);  // no location set yet
  ZelkaEndpointOnUserAdded(e, &second);
  ZelkaEndpointSetLocation(e, 1.5, -2);
  // Degrees go in and minutes come out: 1.5 * 60 = 90.
  EXPECT_EQ(UserOf(&second)->latitude, 90);
  ZelkaEndpointSetTURNServerCertificateRequired(e, false);
  EXPECT_FALSE(UserOf(&first)->certificateRequired);
  EXPECT_TRUE(ZelkaEndpointAddMessageClass(e, "MSGCLASS_X"));
  // A class already listed and an empty name are both refused, and the list compared below shows
  // that neither changed it.
  EXPECT_FALSE(ZelkaEndpointAddMessageClass(e, "MSGCLASS_X"));
  EXPECT_FALSE(ZelkaEndpointAddMessageClass(e, ""));
  EXPECT_EQ(UserOf(&second)->classes,
            (std::vector<std::string>{"MSGCLASS_TORVEN", "MSGCLASS_X"}));
  EXPECT_TRUE(ZelkaEndpointSetReceiveRawMessage(e, true));
  EXPECT_TRUE(UserOf(&first)->raw);
  ZelkaEndpointSetProductInfo(e, nullptr, nullptr);
  // The count is 1 after the explicit set, so registering the user had not pushed the product
  // info.
  EXPECT_EQ(UserOf(&first)->productInfoPushes, 1);
  // A user that is gone leaves the registry; one still alive stays.
  JexSharedVoidPtrDestruct(&first);
  ZelkaEndpointOnUserRemoved(e, &first);
  // The test's handle was the user's owner, so registration alone does not keep a user alive. Only
  // the second one is left, and the statistics below list one entry for the same reason.
  EXPECT_EQ(ZelkaEndpointGetUserCount(e), 1u);
  const ZelkaEndpointStats* stats = ZelkaEndpointGetStats(e);
  ASSERT_NE(stats, nullptr);
  ASSERT_EQ(stats->userStats.end - stats->userStats.begin, 1);
  EXPECT_STREQ(stats->userStats.begin->id.text, "user-1");
  JexSharedVoidPtrDestruct(&second);
  JexSharedVoidPtrDestruct(&handle);
}

// Where the user is reaches the users of the endpoint, never the log.
TEST_F(ZelkaEndpointTest, LocationStaysOutOfTheLog) {
  // Opened before the endpoint is built and with all levels and categories, so messages from
  // construction are searched as well.
  JexTestLogCapture log("all@all");
  JexSharedVoidPtr handle;
  ZelkaEndpoint* e = Construct(&handle);
  ASSERT_NE(e, nullptr);
  JexSharedVoidPtr user = MakeUser();
  ZelkaEndpointOnUserAdded(e, &user);
  ASSERT_TRUE(ZelkaEndpointSetLocation(e, 48.137154, 11.576124));
  // The stored value is in minutes: 48.137154 * 60 = 2888.22924.
  EXPECT_DOUBLE_EQ(UserOf(&user)->latitude, 48.137154 * 60);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Set latitude and longitude"), 1) << log.Dump();
  // Searches for the first digits only, so a shortened form such as 48.137 would be found too.
  for (const std::string& message : log.Messages()) {
    EXPECT_EQ(message.find("48.13"), std::string::npos) << message;
    EXPECT_EQ(message.find("11.57"), std::string::npos) << message;
  }
  JexSharedVoidPtrDestruct(&user);
  JexSharedVoidPtrDestruct(&handle);
}

TEST_F(ZelkaEndpointTest, ConferenceNumberAndProductInfo) {
  JexSharedVoidPtr handle;
  ZelkaEndpoint* e = Construct(&handle);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ZelkaEndpointGetConferenceNumber(e), nullptr);
  ZelkaEndpointSetConferenceNumber(e, "4711");
  EXPECT_STREQ(ZelkaEndpointGetConferenceNumber(e), "4711");
  EXPECT_TRUE(JexVectorStringPairContainsName(&e->productInfo, "conferenceReferenceNumber"));
  // An empty number removes the product info entry instead of storing an empty one.
  ZelkaEndpointSetConferenceNumber(e, "");
  EXPECT_FALSE(JexVectorStringPairContainsName(&e->productInfo, "conferenceReferenceNumber"));
  // The callback is a plain function pointer and can capture nothing, so its results go into
  // statics. They keep their values between runs in one process, hence the reset below.
  static std::atomic<int> calls{0};
  static std::atomic<bool> done{false};
  static std::string name;
  calls = 0;
  done = false;
  JexVector<JexStringPair> info;
  JexVectorStringPairConstructDefault(&info, Heap());
  JexVectorStringPairPushBackCStr(&info, "ApplicationName", "demo", Heap());
  ZelkaEndpointSetProductInfo(e, &info, nullptr);
  // The list is released straight after the setter, before the request is made, so the "demo" seen
  // by the callback comes from what the endpoint stored.
  JexVectorStringPairDestruct(&info);
  ASSERT_TRUE(ZelkaEndpointGetProductInfoAsync(
      e, [](const JexSharedVoidPtr*, const JexVector<JexStringPair>* got,
            const JexVector<JexStringPair>* features) {
        name = got->begin->second.text;
        if (JexVectorStringPairContainsName(features, "LectureMode")) calls++;
        // Set last on purpose: name is no atomic, and the waiting thread may read it only because
        // this store comes after the write to it.
        done = true;
      }));
  // The request holds the endpoint: the last release may come on the
  // worker, which then hands its own stop to a clean-up thread.
  JexSharedVoidPtrDestruct(&handle);
  while (!done) std::this_thread::yield();
  while (ZelkaClientGetStartCount() > 0) std::this_thread::yield();
  // The count reaching zero does not mean the clean-up thread has ended; the join waits for that
  // too.
  ZelkaExecutorJoinCleanUps(true);
  // One call that also found "LectureMode" among the features; without that entry the count would
  // stay 0.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(name, "demo");
}

TEST_F(ZelkaEndpointTest, StatisticsDurationsAndRate) {
  JexSharedVoidPtr handle;
  ZelkaEndpoint* e = Construct(&handle);
  ASSERT_NE(e, nullptr);
  const ZelkaEndpointStats* stats = ZelkaEndpointGetStats(e);
  ASSERT_NE(stats, nullptr);
  // With no milestones set, a duration reads as 0.
  EXPECT_EQ(stats->loginTimeConsumedMs, 0u);
  EXPECT_EQ(stats->mediaEnableTimeConsumedMs, 0u);
  EXPECT_STREQ(stats->osName.text, "Linux");
  // 23 characters is the length of a time with milliseconds, as in "2023-11-14 22:13:20.123"
  // below: 10 for the date, a space and 12 for the time.
  EXPECT_EQ(strlen(stats->timeStamp.text), 23u);
  // Milestones are in nanoseconds: 5250000000 - 5000000000 = 250000000 ns, which is the 250 ms
  // expected below.
  ZelkaEndpointSetMilestone(e, ZELKA_ENDPOINTMILESTONE_LoginStart, 5000000000);
  ZelkaEndpointSetMilestone(e, ZELKA_ENDPOINTMILESTONE_LoginEnd, 5250000000);
  // An end before its start is no duration, not a wrapped one.
  ZelkaEndpointSetMilestone(e, ZELKA_ENDPOINTMILESTONE_RoomEnterStart, 9000000000);
  // The difference is minus one second; in an unsigned field it would wrap to a huge number, so
  // the result has to be 0.
  ZelkaEndpointSetMilestone(e, ZELKA_ENDPOINTMILESTONE_RoomEntered, 8000000000);
  // Nanoseconds since the Unix epoch: 1700000000 s is 2023-11-14 22:13:20 UTC, and the remaining
  // 123000000 ns are the .123.
  ZelkaEndpointSetConnectStartTime(e, 1700000000123000000);
  // Asked for again because the milestones were set after the first call.
  stats = ZelkaEndpointGetStats(e);
  EXPECT_EQ(stats->loginTimeConsumedMs, 250u);
  EXPECT_EQ(stats->roomEnterTimeConsumedMs, 0u);
  EXPECT_STREQ(stats->connectTime.text, "2023-11-14 22:13:20.123");
  const char* json = ZelkaEndpointGetStatsJson(e);
  ASSERT_NE(json, nullptr);
  std::string doc = temp_ / "stats.json";
  // The unnamed stream closes with this statement, so the script started below reads the whole
  // text.
  std::ofstream(doc) << json;
  std::string command = "/usr/bin/python3 " JEX_TEST_SOURCE_DIR "/tests/zelkaclient/statsschema.py " + doc;
  // The script's exit status is the verdict; the JSON is printed when it is not 0.
  EXPECT_EQ(system(command.c_str()), 0) << json;
  EXPECT_EQ(ZelkaEndpointGetStatisticRate(), 10u);
  // A refused rate leaves the old one in force. Neither the setter nor the getter takes an
  // endpoint, so the rate is shared by the process and is put back to 10 at the end.
  EXPECT_FALSE(ZelkaEndpointSetStatisticRate(15));
  EXPECT_EQ(ZelkaEndpointGetStatisticRate(), 10u);
  EXPECT_TRUE(ZelkaEndpointSetStatisticRate(20));
  EXPECT_EQ(ZelkaEndpointGetStatisticRate(), 20u);
  ZelkaEndpointSetStatisticRate(10);
  JexSharedVoidPtrDestruct(&handle);
}

TEST_F(ZelkaEndpointTest, CpuTradeOffProfiles) {
  // Profiles 0 to 3 have their own row; 7 and -1 lie outside that range and have to give the
  // values of profile 1.
  struct {
    int32_t profile;
    uint32_t percentage;
    const char* name;
  } cases[] = {{0, 160, "High"}, {1, 120, "Medium"}, {2, 100, "Low"}, {3, 80, "LowAlt"},
               {7, 120, "Medium"}, {-1, 120, "Medium"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZelkaEndpointTradeOffProfileGetMaxBitRatePercentage(c.profile), c.percentage);
    EXPECT_STREQ(ZelkaEndpointTradeOffProfileGetName(c.profile), c.name);
  }
  JexResourceManagerParameters medium, odd, high;
  ZelkaEndpointGetResourceManagerFactors_(1, &medium);
  ZelkaEndpointGetResourceManagerFactors_(7, &odd);
  ZelkaEndpointGetResourceManagerFactors_(0, &high);
  EXPECT_EQ(memcmp(&medium, &odd, sizeof(medium)), 0);
  EXPECT_EQ(medium.encodePixelRateFactor, 2970u);
  EXPECT_EQ(medium.cpuFactors.upperThreshold, 85u);
  EXPECT_EQ(high.cpuFactors.upperThreshold, 99u);
  JexSharedVoidPtr handle;
  ZelkaEndpoint* e = Construct(&handle);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ZelkaEndpointGetCpuTradeOffProfile(e), 1);
  JexSharedVoidPtr user = MakeUser();
  ZelkaEndpointOnUserAdded(e, &user);
  EXPECT_TRUE(ZelkaEndpointSetCpuTradeOffProfile(e, 7));
  // The number is stored unchanged while its effects are those of profile 1: 120 percent and an
  // upper threshold of 85.
  EXPECT_EQ(ZelkaEndpointGetCpuTradeOffProfile(e), 7);  // kept as given
  EXPECT_EQ(ZelkaEndpointGetMaxBitRatePercentage(e), 120u);
  EXPECT_EQ(UserOf(&user)->upperThreshold, 85u);
  ZelkaEndpointSetCpuTradeOffProfile(e, 3);
  // The user registered before this change, so the new factors were pushed to it by the setter.
  EXPECT_EQ(UserOf(&user)->upperThreshold, 60u);
  JexSharedVoidPtrDestruct(&user);
  JexSharedVoidPtrDestruct(&handle);
}

TEST_F(ZelkaEndpointTest, LibraryEventsNameTheSelectedDevice) {
  JexSharedVoidPtr handle;
  ZelkaEndpoint* e = Construct(&handle);
  ASSERT_NE(e, nullptr);
  // No microphone selected: "None".
  ASSERT_TRUE(ZelkaEndpointEventsNotifyMute(e, 1, true, 1));
  // The hook is set for the process, not for this endpoint, and is removed again below. It answers
  // for type 0 only; the null it returns otherwise means that no device is selected.
  ZelkaEndpointSetSelectedDeviceNameHook(
      [](ZelkaEndpoint*, int32_t type, JexString*) -> const char* {
        return type == 0 ? "Cam A" : nullptr;
      });
  ASSERT_TRUE(ZelkaEndpointEventsNotifyMute(e, 0, true, 2));
  // Type 2 is refused and leaves no event, as the list compared below shows.
  EXPECT_FALSE(ZelkaEndpointEventsNotifyMute(e, 2, true, 0));
  ZelkaEndpointSetSelectedDeviceNameHook(nullptr);
  ASSERT_TRUE(ZelkaEndpointEventsNotifyMaxRemoteSourcesChanged(e, -3));
  ASSERT_TRUE(ZelkaEndpointEventsNotifyDeviceChanged(e, "Camera", "old", "new"));
  const char* app[] = {"x"};
  ASSERT_TRUE(ZelkaEndpointNotifyApplicationEvent(e, "AppEvent", app, 1));
  std::vector<std::string> got;
  // Joins the name and parameters of an event with spaces so that one string comparison covers
  // text and order alike.
  for (const ZelkaEvent* ev = e->events.libraryEvents.begin; ev != e->events.libraryEvents.end; ++ev) {
    std::string line = ev->name.text;
    for (const JexString* p = ev->params.begin; p != ev->params.end; ++p) line += std::string(" ") + p->text;
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Mute On Hardmute Mic None", "Mute On Camera Cam A",
                                           "MaxRemoteSourcesChanged -3",
                                           "DeviceChanged Camera old new"}));
  // The application's event is counted here and is absent from the four library events above, so
  // the two kinds are kept apart.
  EXPECT_EQ(ZelkaEndpointEventsGetCount(&e->events, false), 1u);
  JexSharedVoidPtrDestruct(&handle);
}

}  // namespace

namespace {

// Keeps the order of the list, since that order is the preference being tested.
std::vector<std::string> AudioKeys(const JexVector<JexSharedPtr>* list) {
  std::vector<std::string> keys;
  for (const JexSharedPtr* p = list->begin; p != list->end; ++p)
    keys.push_back(static_cast<ZelkaAudioCodec*>(JexSharedPtrGet(p))->key.text);
  return keys;
}

TEST_F(ZelkaEndpointTest, OfferedCodecsStartFullAndAreReplacedByCopies) {
  JexSharedVoidPtr handle;
  ZelkaEndpoint* e = Construct(&handle);
  ASSERT_NE(e, nullptr);
  JexVector<JexSharedPtr> video, audio;
  // The getter constructs both lists, so they are passed in raw. The caller owns them and must
  // destruct them before passing the same variables in again.
  ASSERT_TRUE(ZelkaEndpointGetAudioVideoCodecPreference(e, &video, &audio));
  ASSERT_EQ(JexVectorGetSize(&video), 2u);
  EXPECT_STREQ(static_cast<ZelkaVideoCodec*>(JexSharedPtrGet(&video.begin[0]))->name.text,
               "preVP9");
  EXPECT_STREQ(static_cast<ZelkaVideoCodec*>(JexSharedPtrGet(&video.begin[1]))->name.text, "VP8");
  EXPECT_EQ(AudioKeys(&audio),
            (std::vector<std::string>{"OPUS_48000_2_RED", "OPUS_48000_2_", "SPEEX_32000_1_RED",
                                      "SPEEX_32000_1_", "SPEEX_16000_1_RED", "SPEEX_16000_1_",
                                      "PCMU_8000_1_"}));
  ZelkaCodecListDestruct(&video);
  ZelkaCodecListDestruct(&audio);

  // the login's choice: no video, audio without Opus
  JexVector<JexSharedPtr> noVideo, speex;
  ZelkaCodecListConstruct(&noVideo, Heap());
  ZelkaCodecListConstruct(&speex, Heap());
  // Passing false leaves out the two Opus entries, so 5 of the 7 default audio codecs remain and
  // Speex at 32000 comes first.
  ASSERT_TRUE(ZelkaCodecListBuildAudio(&speex, false, Heap()));
  ASSERT_TRUE(ZelkaEndpointSetAudioVideoCodecPreference(e, &noVideo, &speex));
  ZelkaCodecListDestruct(&speex);  // the endpoint keeps its own references
  ZelkaCodecListDestruct(&noVideo);
  ASSERT_TRUE(ZelkaEndpointGetAudioVideoCodecPreference(e, &video, &audio));
  // An empty list is a real choice and replaces the two default video codecs; it does not mean
  // "keep what is there".
  EXPECT_EQ(JexVectorGetSize(&video), 0u);
  ASSERT_EQ(JexVectorGetSize(&audio), 5u);
  EXPECT_EQ(AudioKeys(&audio)[0], "SPEEX_32000_1_RED");
  ZelkaCodecListDestruct(&video);
  ZelkaCodecListDestruct(&audio);
  JexSharedVoidPtrDestruct(&handle);
}

}  // namespace

namespace {

// Whether the source runs is asked of the location manager as a whole, not of this endpoint, so it
// shows the effect of start and stop from outside.
TEST_F(ZelkaEndpointTest, LocationDetectionRegistersOnceAndEndsWithTheEndpoint) {
  JexSharedVoidPtr handle;
  ZelkaEndpoint* e = Construct(&handle);
  ASSERT_NE(e, nullptr);
  JexSharedVoidPtr user = MakeUser();
  ZelkaEndpointOnUserAdded(e, &user);
  EXPECT_FALSE(JexLocationManagerIsSourceRunning());
  ASSERT_TRUE(ZelkaEndpointStartLocationDetection(e));
  EXPECT_TRUE(JexLocationManagerIsSourceRunning());
  ASSERT_TRUE(ZelkaEndpointStartLocationDetection(e));  // registers once
  // a report from the source sets the location and reaches the user
  const JexLocation detected = {{48.5, 11.25, 0}};
  // Calls the registered callback by hand with its own user data, so the test depends on no real
  // position. 48.5 and 11.25 degrees become 2910 and 675 minutes.
  e->locationManager.callback(&e->locationManager, &detected, e->locationManager.userData);
  EXPECT_DOUBLE_EQ(e->latitudeMinutes, 48.5 * 60);
  EXPECT_DOUBLE_EQ(e->longitudeMinutes, 11.25 * 60);
  EXPECT_DOUBLE_EQ(UserOf(&user)->latitude, 48.5 * 60);
  ZelkaEndpointStopLocationDetection(e);
  EXPECT_FALSE(JexLocationManagerIsSourceRunning());
  ZelkaEndpointStopLocationDetection(e);  // nothing to stop twice
  // the endpoint's destruction ends a detection that still runs
  ASSERT_TRUE(ZelkaEndpointStartLocationDetection(e));
  EXPECT_TRUE(JexLocationManagerIsSourceRunning());
  JexSharedVoidPtrDestruct(&handle);
  JexSharedVoidPtrDestruct(&user);
}

}  // namespace

namespace {

// The microphone functions get only the endpoint and the value, so what they receive is kept in
// globals.
uint32_t g_minVolume = 0;
float g_maxBoost = 0;
const ZelkaEndpointMicrophoneOps kMicrophoneOps = {
    .setMinMicrophoneVolume = [](ZelkaEndpoint*, uint32_t volume) { g_minVolume = volume; },
    .setMaxBoostLevel = [](ZelkaEndpoint*, float level) { g_maxBoost = level; },
};

// Feeds options as JSON text and checks that they reach the endpoint's fields, the microphone
// functions and the analytics service.
TEST_F(ZelkaEndpointTest, OptionTextsApplyToTheEndpoint) {
  JexSharedVoidPtr handle;
  ZelkaEndpoint* e = Construct(&handle);
  ASSERT_NE(e, nullptr);
  // Installed before the options are applied; otherwise the microphone values would not reach the
  // two globals.
  ZelkaEndpointSetMicrophoneOps(&kMicrophoneOps);
  // "disableVideoOnLowBw" alone keeps the current numbers
  ASSERT_TRUE(ZelkaEndpointSetAdvancedOptions(e, R"({"disableVideoOnLowBw": true})"));
  EXPECT_TRUE(e->disableVideoOnLowBandwidth);
  EXPECT_EQ(e->lowBandwidth[0], 30u);
  EXPECT_EQ(e->lowBandwidth[1], 5u);
  EXPECT_EQ(e->lowBandwidth[2], 200u);
  EXPECT_EQ(e->lowBandwidth[3], 0u);
  ASSERT_TRUE(ZelkaEndpointSetAdvancedOptions(
      e, R"({"disableVideoOnLowBwBandwidthThreshold": 150, "disableVideoOnLowBwAudioStreams": 2})"));
  // The second text does not name the switch, so it stays on. Only the named numbers change: the
  // threshold goes from 200 to 150, and the audio streams become 2.
  EXPECT_TRUE(e->disableVideoOnLowBandwidth);
  EXPECT_EQ(e->lowBandwidth[2], 150u);
  EXPECT_EQ(e->lowBandwidth[4], 2u);
  // conference number, microphone settings and the analytics restart
  ASSERT_TRUE(ZelkaEndpointSetOptions(
      e, R"({"conferenceReferenceNumber": "c-17", "minMicrophoneVolume": 30,
             "microphoneMaxBoostLevel": 6.5,
             "GoogleAnalyticsData": {"id": "G-ABCDEF1234", "key": "k"}})"));
  EXPECT_STREQ(ZelkaEndpointGetConferenceNumber(e), "c-17");
  EXPECT_EQ(g_minVolume, 30u);
  EXPECT_FLOAT_EQ(g_maxBoost, 6.5f);
  // Both strings are constructed before the call, which fills them, and are destructed by the
  // test.
  JexString id, key;
  JexStringConstructDefault(&id, Heap());
  JexStringConstructDefault(&key, Heap());
  ASSERT_TRUE(JexAnalyticsGetGoogleOptions(&e->analytics, &id, &key));
  EXPECT_STREQ(id.text, "G-ABCDEF1234");
  EXPECT_TRUE(JexAnalyticsIsGoogleServiceStarted(&e->analytics));
  JexStringDestruct(&key);
  JexStringDestruct(&id);
  const std::string text = ZelkaEndpointGetOptions(e);
  EXPECT_NE(text.find("c-17"), std::string::npos) << text;
  // the setters store and apply
  EXPECT_TRUE(ZelkaEndpointSetMinMicrophoneVolume(e, 0));
  // Zero is passed on to the microphone as it is; only the getter turns it into 50.
  EXPECT_EQ(g_minVolume, 0u);
  EXPECT_EQ(ZelkaEndpointGetMinMicrophoneVolume(e), 50u);  // 0 reads as 50
  EXPECT_TRUE(ZelkaEndpointSetMicrophoneMaxBoostLevel(e, 3.0));
  EXPECT_FLOAT_EQ(g_maxBoost, 3.0f);
  EXPECT_DOUBLE_EQ(ZelkaEndpointGetMicrophoneMaxBoostLevel(e), 3.0);
  EXPECT_FALSE(ZelkaEndpointSetOptions(e, "not json"));
  // TearDown does not reset this table, so the test does.
  ZelkaEndpointSetMicrophoneOps(nullptr);
  JexSharedVoidPtrDestruct(&handle);
}

}  // namespace

namespace {

// Keeps an ordered record of the calls a room receives, so the tests can check their sequence as
// well as their values.
struct TestRoom {
  std::vector<std::string> seen;
};
TestRoom* RoomOf(const JexSharedVoidPtr* room) { return static_cast<TestRoom*>(room->object); }
// Pairs with the new in the room test, so the allocator is left unused.
void DeleteRoom(void* object, JexAllocator*) { delete static_cast<TestRoom*>(object); }

// Turns a call into a short text with its value, for example "send 512000", and appends it to the
// room's record.
const ZelkaEndpointRoomOps kTestRoomOps = {
    .setMessageClasses =
        [](const JexSharedVoidPtr* r, const JexVector<JexString>* classes, bool raw) {
          RoomOf(r)->seen.push_back("classes " + std::to_string(JexVectorGetSize(classes)) +
                                    (raw ? " raw" : ""));
        },
    .setDropWhiteboardMessages =
        [](const JexSharedVoidPtr* r, bool drop) {
          RoomOf(r)->seen.push_back(std::string("drop ") + (drop ? "on" : "off"));
        },
    .setMaxSendBitRate =
        [](const JexSharedVoidPtr* r, uint32_t rate) {
          RoomOf(r)->seen.push_back("send " + std::to_string(rate));
        },
    .setMaxReceiveBitRate =
        [](const JexSharedVoidPtr* r, uint32_t rate) {
          RoomOf(r)->seen.push_back("receive " + std::to_string(rate));
        },
    .startLowBandwidthMonitor =
        [](const JexSharedVoidPtr* r, ZelkaEndpoint*, const ZelkaLowBandwidthValues* v) {
          RoomOf(r)->seen.push_back("monitor " + std::to_string(v->threshold));
        },
};

// Writes into the same record as the settings, which makes it visible that the devices are
// announced before the settings arrive.
void Announce(ZelkaEndpoint*, const JexSharedVoidPtr* room, bool added) {
  RoomOf(room)->seen.push_back(added ? "devices added" : "devices removed");
}

TEST_F(ZelkaEndpointTest, ARoomGetsTheEndpointsSettingsAndDevices) {
  JexSharedVoidPtr handle;
  ZelkaEndpoint* e = Construct(&handle);
  ASSERT_NE(e, nullptr);
  ZelkaEndpointSetRoomOps(&kTestRoomOps);
  ZelkaEndpointSetDeviceAnnouncer(&Announce);
  JexSharedVoidPtr room;
  JexSharedVoidPtrConstruct(&room, new TestRoom(), Heap(), &DeleteRoom);
  // The endpoint is given a weak reference, so the test alone decides how long the room lives.
  JexWeakVoidPtr weak;
  JexWeakVoidPtrConstructFromShared(&weak, &room);

  ZelkaEndpointOnRoomAdded(e, &weak);
  // No "send" and no "monitor" here: maxSendBitRate still has its initial -1 and the low-bandwidth
  // option is off.
  EXPECT_EQ(RoomOf(&room)->seen,
            (std::vector<std::string>{"devices added", "drop off", "classes 1"}));
  RoomOf(&room)->seen.clear();
  ASSERT_TRUE(ZelkaEndpointSetAdvancedOptions(
      e, R"({"DropWhiteboardMessages": true, "disableVideoOnLowBw": true})"));
  // Unlike the low-bandwidth option, this one and the whiteboard option do not reach a room
  // already listed; the record below shows them only once the room is added again.
  ASSERT_TRUE(ZelkaEndpointSetReceiveRawMessage(e, true));
  // Written straight into the field, so no push happens; the rate arrives with the next
  // OnRoomAdded.
  e->maxSendBitRate = 512000;
  ZelkaEndpointOnRoomAdded(e, &weak);
  // The low-bandwidth option reaches the listed room at once, and a room
  // added again gets everything.
  EXPECT_EQ(RoomOf(&room)->seen,
            (std::vector<std::string>{"monitor 200", "devices added", "drop on", "classes 1 raw",
                                      "send 512000", "monitor 200"}));
  RoomOf(&room)->seen.clear();
  ZelkaEndpointOnRoomRemoved(e, &weak);
  EXPECT_EQ(RoomOf(&room)->seen, (std::vector<std::string>{"devices removed"}));
  // a room that is gone gets nothing
  JexSharedVoidPtrDestruct(&room);
  // The TestRoom is already deleted, so a call that still reached it would write to freed memory.
  // The weak reference itself remains valid until it is destructed below.
  ZelkaEndpointOnRoomAdded(e, &weak);
  ZelkaEndpointOnRoomRemoved(e, &weak);
  JexWeakVoidPtrDestruct(&weak);
  // TearDown leaves the announcer and the room table alone, so both are removed here before the
  // next test builds an endpoint.
  ZelkaEndpointSetDeviceAnnouncer(nullptr);
  ZelkaEndpointSetRoomOps(nullptr);
  JexSharedVoidPtrDestruct(&handle);
}

}  // namespace

}  // namespace zelkaendpoint_test

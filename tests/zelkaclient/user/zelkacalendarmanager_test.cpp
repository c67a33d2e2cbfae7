/*
 * Runs the calendar manager against fake service libraries supplied by a replaceable loader.
 * Creating a calendar makes the manager open the library registered for the service, look up its
 * entry points and start it; the outcome reaches the listener, which stores a Report in
 * g_recorder. Reports, the saved start callback and the deactivation count share g_mutex and
 * g_changed. Since the listener and deactivate lock that mutex, code here must not hold it while
 * calling anything that may lead to them.
 */
#include "jex/zelkaclient/user/zelkacalendarmanager.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/calendar/jextimezone.h"
#include "jex/os/jexmemory.h"

namespace zelkacalendarmanager_test {

namespace {

// Fake service libraries through the replaceable loader: "fake.so" starts
// at once, "slow.so" when the test calls its start callback, "refuse.so"
// reports a failed start, "noget.so" lacks an entry point, "old.so" has
// another version; anything else cannot be loaded.
struct Library {
  const char* name;
  // False makes Symbol answer null for ZelkaCalendarPluginGet.
  bool hasGet;
  // The manager accepts 1; LoadFailures expects 2 to be rejected as an invalid version.
  int32_t version;
  int mode;  // 0 start at once, 1 start later, 2 start fails
};
const Library kLibraries[] = {{"fake.so", true, 1, 0},
                              {"slow.so", true, 1, 1},
                              {"refuse.so", true, 1, 2},
                              {"noget.so", false, 1, 0},
                              {"old.so", true, 2, 0}};

std::mutex g_mutex;
std::condition_variable g_changed;
// Saved by Construct when a library starts later, so that the test can finish the start itself. A
// non-null value also tells the test that the start has begun.
ZelkaCalendarPluginStartCallback g_start = nullptr;
void* g_startContext = nullptr;
int g_deactivated = 0;

// The entry point has no argument that names its library, so each version needs a function of its
// own and Symbol picks one.
int32_t Version1() { return 1; }
int32_t Version2() { return 2; }
void Destruct() {}
// Either reports the start before returning or keeps the callback for the test. The immediate
// calls are made without g_mutex, because they may lead to the listener, and locking a std::mutex
// twice on one thread is not allowed.
void Construct(const Library* lib, void* context, ZelkaCalendarPluginStartCallback start) {
  if (lib->mode == 0) {
    start(0, context);
  } else if (lib->mode == 2) {
    start(3, context);
  } else {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_start = start;
    g_startContext = context;
    g_changed.notify_all();
  }
}
// The construct entry point is not told which library it belongs to, so the index is compiled into
// one instantiation per library.
template <int I>
void ConstructAt(void* context, ZelkaCalendarPluginStartCallback start,
                 ZelkaCalendarPluginLogCallback) {
  Construct(&kLibraries[I], context, start);
}
// Fills in just the two operations these tests reach: making an instance and deactivating it.
int32_t Get(ZelkaCalendarServiceOperations* o) {
  o->createInstance = [](const ZelkaCalendarServiceCallbacks*, void*) -> void* {
    // Any non-null address will do as the instance, since deactivate ignores it.
    return (void*)&g_mutex;
  };
  o->deactivate = [](void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_deactivated;
  };
  return 1;
}

// The handle is the address of the table entry, which Symbol turns back into an index. An unknown
// name gives null, as for a library that cannot be loaded.
void* Open(const char* name) {
  for (const Library& lib : kLibraries) {
    if (strcmp(lib.name, name) == 0) return (void*)&lib;
  }
  return nullptr;
}
void* Symbol(void* library, const char* name) {
  const Library* lib = static_cast<const Library*>(library);
  // Pointer subtraction yields the position in kLibraries; it is valid only for handles that came
  // from Open.
  size_t index = (size_t)(lib - kLibraries);
  if (strcmp(name, "ZelkaCalendarPluginDestruct") == 0) return (void*)Destruct;
  if (strcmp(name, "ZelkaCalendarPluginGetVersion") == 0)
    return lib->version == 1 ? (void*)Version1 : (void*)Version2;
  if (strcmp(name, "ZelkaCalendarPluginGet") == 0) return lib->hasGet ? (void*)Get : nullptr;
  if (strcmp(name, "ZelkaCalendarPluginConstruct") == 0) {
    // One entry per library, in the order of kLibraries; index is not checked against the size.
    void* table[] = {(void*)ConstructAt<0>, (void*)ConstructAt<1>, (void*)ConstructAt<2>,
                     (void*)ConstructAt<3>, (void*)ConstructAt<4>};
    return table[index];
  }
  return nullptr;
}
const ZelkaCalendarPluginLoader kLoader = {.open = Open, .symbol = Symbol};

// One listener call. A position of 1 stands for a destroyed calendar and 2 for the answer to a
// create request.
struct Report {
  int position;
  int32_t result;
  std::string a, b;  // tag, or service id and key
  // Empty unless a create succeeded. TearDown destructs the handle in each stored report; the
  // copies returned by At are not destructed by the tests.
  JexSharedVoidPtr calendar;
};
// Has no lock of its own: the listener appends under g_mutex and signals g_changed, so both
// methods use those as well.
struct Recorder {
  std::vector<Report> reports;
  // Waits for a running total of at least n reports and gives false after twenty seconds. The
  // caller must not hold g_mutex.
  bool Wait(size_t n) {
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::seconds(20), [&] { return reports.size() >= n; });
  }
  Report At(size_t i) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return reports.at(i);
  }
};
Recorder* g_recorder = nullptr;

// Both entries build the report and append it under g_mutex, then wake a waiting test.
ZelkaCalendarManagerListener kListener = {
    .onCalendarDestroyed =
        [](JexSharedVoidPtr*, JexSharedVoidPtr* manager, ZelkaCalendarResult result,
           JexString* service, JexString* key) {
          // The manager must still be reachable while it reports a destroyed calendar.
          EXPECT_NE(JexSharedVoidPtrGet(manager), nullptr);
          std::lock_guard<std::mutex> lock(g_mutex);
          Report r{1, result, service->text, key->text, {}};
          JexSharedVoidPtrConstructDefault(&r.calendar);
          g_recorder->reports.push_back(r);
          g_changed.notify_all();
        },
    .onCalendarCreated =
        [](JexSharedVoidPtr*, JexSharedVoidPtr*, JexSharedVoidPtr* calendar,
           ZelkaCalendarResult result, JexString* tag) {
          std::lock_guard<std::mutex> lock(g_mutex);
          Report r{2, result, tag->text, "", {}};
          JexSharedVoidPtrConstructDefault(&r.calendar);
          // A failed create passes no calendar, and the report then keeps its empty handle.
          // Otherwise the assignment lets the test use the calendar after the callback has
          // returned.
          if (calendar != nullptr) JexSharedVoidPtrAssign(&r.calendar, calendar);
          g_recorder->reports.push_back(r);
          g_changed.notify_all();
        }};

// Gives each test its own manager with the fake loader in place and the shared globals reset.
class CalendarManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Held for the fixture, so that a manager finished on the releaser
    // thread never stops the library under it.
    ASSERT_TRUE(JexCalendarInitialize());
    // Set before the manager exists, so that it finds no other loader.
    ZelkaCalendarPluginSetLoader(&kLoader);
    g_recorder = &recorder_;
    // A callback left from an earlier test would end the wait for a start too soon.
    g_start = nullptr;
    g_deactivated = 0;
    // The listener record is a global, so the deleter has nothing to free.
    JexSharedVoidPtrConstruct(&listener_, &kListener, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    ASSERT_NE(ZelkaCalendarManagerConstruct(&handle_, &listener_, JexMemoryGetAllocator()),
              nullptr);
    manager_ = static_cast<ZelkaCalendarManager*>(JexSharedVoidPtrGet(&handle_));
  }
  // The reports' calendars are dropped before the manager, and the manager before its listener.
  // Only when no meetings are left are the releaser stopped, the fake loader removed and the
  // library uninitialized.
  void TearDown() override {
    for (Report& r : recorder_.reports) JexSharedVoidPtrDestruct(&r.calendar);
    JexSharedVoidPtrDestruct(&handle_);
    JexSharedVoidPtrDestruct(&listener_);
    EXPECT_TRUE(ZelkaMeetingWaitNoneLeft(20000));
    ZelkaMeetingReleaserShutdown();
    ZelkaCalendarPluginSetLoader(nullptr);
    JexCalendarUninitialize();
  }
  Recorder recorder_;
  JexSharedVoidPtr listener_;
  JexSharedVoidPtr handle_;
  ZelkaCalendarManager* manager_ = nullptr;
};

TEST_F(CalendarManagerTest, RegistersAndListsServices) {
  EXPECT_TRUE(ZelkaCalendarManagerRegisterCalendarService(manager_, "exchange", "fake.so"));
  // An id can be registered once; a different library name does not replace the first.
  EXPECT_FALSE(ZelkaCalendarManagerRegisterCalendarService(manager_, "exchange", "other.so"));
  EXPECT_TRUE(ZelkaCalendarManagerRegisterCalendarService(manager_, "google", "slow.so"));
  EXPECT_FALSE(ZelkaCalendarManagerGetCalendarRegisteredServices(manager_, nullptr));
  JexVector<JexString> names;
  JexVectorStringConstructDefault(&names, JexMemoryGetAllocator());
  JexString s;
  JexStringConstructCStr(&s, "a", JexMemoryGetAllocator());
  // Two entries are put in beforehand to show that the services are appended: the two ids follow
  // them, which makes four.
  JexVectorStringPushBack(&names, &s);
  JexVectorStringPushBack(&names, &s);
  JexStringDestruct(&s);
  EXPECT_TRUE(ZelkaCalendarManagerGetCalendarRegisteredServices(manager_, &names));
  std::vector<std::string> got;
  for (JexString* n = names.begin; n != names.end; ++n) got.push_back(n->text);
  JexVectorStringDestruct(&names);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "a");
  EXPECT_EQ(got[1], "a");
  // The order of the registered ids is not fixed, so either one is accepted.
  EXPECT_TRUE((got[2] == "exchange" && got[3] == "google") ||
              (got[2] == "google" && got[3] == "exchange"));
  // The asynchronous form answers on the executor thread.
  static std::vector<std::string> async;
  static bool done;
  async.clear();
  done = false;
  EXPECT_TRUE(ZelkaCalendarManagerGetCalendarRegisteredServicesAsync(
      manager_, [](JexSharedVoidPtr* manager, JexVector<JexString>* ids, void*) {
        EXPECT_NE(JexSharedVoidPtrGet(manager), nullptr);
        std::lock_guard<std::mutex> lock(g_mutex);
        for (JexString* n = ids->begin; n != ids->end; ++n) async.push_back(n->text);
        done = true;
        g_changed.notify_all();
      }));
  std::unique_lock<std::mutex> lock(g_mutex);
  // The wait releases g_mutex, which the callback needs to fill the list and set done.
  ASSERT_TRUE(g_changed.wait_for(lock, std::chrono::seconds(20), [] { return done; }));
  // This form starts from an empty list, so just the two ids arrive.
  EXPECT_EQ(async.size(), 2u);
}

// Each create call returns true because the request was accepted; even the unknown service is
// reported only through the listener.
TEST_F(CalendarManagerTest, CreateAndDestroy) {
  ASSERT_TRUE(ZelkaCalendarManagerRegisterCalendarService(manager_, "exchange", "fake.so"));
  EXPECT_TRUE(
      ZelkaCalendarManagerCreateCalendarInstance(manager_, &listener_, "nope", "work", "t0"));
  EXPECT_TRUE(
      ZelkaCalendarManagerCreateCalendarInstance(manager_, &listener_, "exchange", "work", "t1"));
  EXPECT_TRUE(
      ZelkaCalendarManagerCreateCalendarInstance(manager_, &listener_, "exchange", "work", "t2"));
  EXPECT_TRUE(
      ZelkaCalendarManagerCreateCalendarInstance(manager_, &listener_, "exchange", "", "t3"));
  EXPECT_TRUE(
      ZelkaCalendarManagerCreateCalendarInstance(manager_, &listener_, "exchange", "", "t4"));
  ASSERT_TRUE(recorder_.Wait(5));
  // In the order of the requests. A second "work" gives AlreadyExists, while a second calendar
  // with an empty key gives GeneralFailure.
  const std::pair<int32_t, bool> expected[] = {{ZELKA_CALENDARRESULT_ServiceNotRegistered, false},
                                               {ZELKA_CALENDARRESULT_Ok, true},
                                               {ZELKA_CALENDARRESULT_AlreadyExists, false},
                                               {ZELKA_CALENDARRESULT_Ok, true},
                                               {ZELKA_CALENDARRESULT_GeneralFailure, false}};
  for (size_t i = 0; i < 5; ++i) {
    Report r = recorder_.At(i);
    EXPECT_EQ(r.position, 2);
    EXPECT_EQ(r.result, expected[i].first) << i;
    EXPECT_EQ(JexSharedVoidPtrGet(&r.calendar) != nullptr, expected[i].second) << i;
    // The tags t0 to t4 tie each report to its request and prove that they were answered in order.
    EXPECT_EQ(r.a, "t" + std::to_string(i));
  }
  Report work = recorder_.At(1), unnamed = recorder_.At(3);
  EXPECT_TRUE(ZelkaCalendarManagerDestroyCalendarInstance(manager_, &work.calendar));
  EXPECT_TRUE(ZelkaCalendarManagerDestroyCalendarInstance(manager_, &unnamed.calendar));
  ASSERT_TRUE(recorder_.Wait(7));
  EXPECT_EQ(recorder_.At(5).position, 1);
  EXPECT_EQ(recorder_.At(5).result, ZELKA_CALENDARRESULT_Deleted);
  EXPECT_EQ(recorder_.At(5).a, "exchange");
  EXPECT_EQ(recorder_.At(5).b, "work");
  // The calendar created with an empty key is reported under this name.
  EXPECT_EQ(recorder_.At(6).b, "_default_");
  {
    // The count is changed under this lock in deactivate, so it is read under it too.
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(g_deactivated, 2);
  }
  // Gone from the table: a second destroy is refused at once.
  EXPECT_FALSE(ZelkaCalendarManagerDestroyCalendarInstance(manager_, &work.calendar));
}

// For each kind of broken library, the first request gets the particular reason and the second the
// general ServiceUnavailable.
TEST_F(CalendarManagerTest, LoadFailures) {
  struct Case {
    const char* library;
    int32_t result;
    ZelkaCalendarServiceLoadState state;
  };
  const Case cases[] = {
      {"missing.so", ZELKA_CALENDARRESULT_ServiceUnavailable,
       ZELKA_CALENDARSERVICELOADSTATE_LibraryNotLoadable},
      {"noget.so", ZELKA_CALENDARRESULT_ServiceUnavailable,
       ZELKA_CALENDARSERVICELOADSTATE_EntryPointMissing},
      {"old.so", ZELKA_CALENDARRESULT_InvalidServiceVersion, ZELKA_CALENDARSERVICELOADSTATE_Failed},
      {"refuse.so", ZELKA_CALENDARRESULT_ServiceStartFailed, ZELKA_CALENDARSERVICELOADSTATE_Failed},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    // Registering succeeds even for a library that cannot be opened, because loading waits for the
    // first create. The library name doubles as the service id.
    ASSERT_TRUE(ZelkaCalendarManagerRegisterCalendarService(manager_, c.library, c.library));
    EXPECT_TRUE(
        ZelkaCalendarManagerCreateCalendarInstance(manager_, &listener_, c.library, "x", ""));
    EXPECT_TRUE(
        ZelkaCalendarManagerCreateCalendarInstance(manager_, &listener_, c.library, "y", ""));
    // Two reports per case, so in the third case the indexes n - 2 and n - 1 are 4 and 5.
    n += 2;
    ASSERT_TRUE(recorder_.Wait(n));
    EXPECT_EQ(recorder_.At(n - 2).result, c.result) << c.library;
    // A failed service refuses every later request.
    EXPECT_EQ(recorder_.At(n - 1).result, ZELKA_CALENDARRESULT_ServiceUnavailable) << c.library;
    JexString id;
    JexStringWrapCStrLen(&id, c.library, strlen(c.library), JexMemoryGetAllocator());
    // Looks into the manager's own table. The node is used without a null check because the id was
    // registered above.
    auto* node = JexUnorderedMapStringFind(&manager_->services, &id);
    auto* service = static_cast<ZelkaCalendarManagerService*>(node->value);
    EXPECT_EQ(ZelkaCalendarServiceRecordGetLoadState(&service->record), c.state) << c.library;
  }
}

// Requests that arrive while the service is starting wait for its start
// and never see an unfilled operations table.
TEST_F(CalendarManagerTest, RequestsWaitWhileServiceStarts) {
  ASSERT_TRUE(ZelkaCalendarManagerRegisterCalendarService(manager_, "slow", "slow.so"));
  EXPECT_TRUE(
      ZelkaCalendarManagerCreateCalendarInstance(manager_, &listener_, "slow", "a", "first"));
  {
    std::unique_lock<std::mutex> lock(g_mutex);
    // Construct has now saved the callback, so the service is certainly starting when the second
    // request is made.
    ASSERT_TRUE(
        g_changed.wait_for(lock, std::chrono::seconds(20), [] { return g_start != nullptr; }));
  }
  EXPECT_TRUE(
      ZelkaCalendarManagerCreateCalendarInstance(manager_, &listener_, "slow", "b", "second"));
  // Wait until the second request is parked behind the start.
  JexString id;
  JexStringWrapCStrLen(&id, "slow", 4, JexMemoryGetAllocator());
  auto* service = static_cast<ZelkaCalendarManagerService*>(
      JexUnorderedMapStringFind(&manager_->services, &id)->value);
  bool parked = false;
  // Nothing signals that a request has been parked, so the test polls, yielding between looks, and
  // gives up after twenty seconds.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !parked && std::chrono::steady_clock::now() < deadline;) {
    JexCriticalSectionEnter(&service->record.lock);
    // The first request waits in this list too, so a second entry means that both are parked. The
    // list is read under the record's lock because the manager may be changing it.
    parked = service->record.waiters != nullptr && service->record.waiters->next != nullptr;
    JexCriticalSectionLeave(&service->record.lock);
    if (!parked) std::this_thread::yield();
  }
  ASSERT_TRUE(parked);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // No answer may have been given while the service is still starting.
    EXPECT_TRUE(recorder_.reports.empty());
  }
  // Called without g_mutex, since finishing the start may run the listener, which takes it.
  g_start(0, g_startContext);  // the service's own thread, here the test's
  ASSERT_TRUE(recorder_.Wait(2));
  // The parked requests are answered in the order they were made.
  EXPECT_EQ(recorder_.At(0).result, ZELKA_CALENDARRESULT_Ok);
  EXPECT_EQ(recorder_.At(0).a, "first");
  EXPECT_EQ(recorder_.At(1).result, ZELKA_CALENDARRESULT_Ok);
  EXPECT_EQ(recorder_.At(1).a, "second");
}

// A manager destroyed while a request waits for the service's start: the
// request is dropped, nothing is reported and nothing leaks.
TEST_F(CalendarManagerTest, DestroyedWhileServiceStarts) {
  ASSERT_TRUE(ZelkaCalendarManagerRegisterCalendarService(manager_, "slow", "slow.so"));
  EXPECT_TRUE(
      ZelkaCalendarManagerCreateCalendarInstance(manager_, &listener_, "slow", "a", "first"));
  std::unique_lock<std::mutex> lock(g_mutex);
  ASSERT_TRUE(
      g_changed.wait_for(lock, std::chrono::seconds(20), [] { return g_start != nullptr; }));
  // Released before the manager is destroyed, so that a callback run by the destruction could take
  // the mutex.
  lock.unlock();
  JexSharedVoidPtrDestruct(&handle_);
  // TearDown destructs this handle again, so it must be a valid empty one.
  JexSharedVoidPtrConstructDefault(&handle_);
  // The start callback is never called in this test, so the parked request could only be dropped.
  EXPECT_TRUE(recorder_.reports.empty());
}

// Needs no fixture: there is no listener, and a service is registered but no calendar created, so
// no library is opened.
TEST(CalendarManagerConstruction, UnderFailingAllocator) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexSharedVoidPtr handle;
    if (ZelkaCalendarManagerConstruct(&handle, nullptr, a) == nullptr) return false;
    // Registration runs on the manager built with the failing allocator, so it may fail as well.
    // The handle is destructed in either case before the result is returned.
    bool ok = ZelkaCalendarManagerRegisterCalendarService(
        static_cast<ZelkaCalendarManager*>(JexSharedVoidPtrGet(&handle)), "exchange", "fake.so");
    JexSharedVoidPtrDestruct(&handle);
    return ok;
  });
}

}  // namespace

}  // namespace zelkacalendarmanager_test

/*
 * Drives a calendar service record with a fake plugin library in place of a real one. Acquire
 * opens the library through the loader, binds its entry points and starts the service; requests
 * made before the service calls its start callback wait, and each gets its result through a
 * completion. The fake keeps that callback in the global g_service, and the tests call it when
 * they choose. The loader is process-wide too, so the fixture resets the fake before each test and
 * the loader after it.
 */
#include "jex/calendar/zelkacalendarservice.h"

#include <string.h>

#include <string>
#include <vector>

#include "calendartest.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace {

// A service library the fake loader hands out: its start callback is kept
// so that the test decides when (and how) the service finishes starting.
struct FakeService {
  // Version 1 is accepted, and a nonzero getResult means that the table was filled; the defaults
  // describe a service that starts well.
  int32_t version = 1;
  int32_t getResult = 1;
  bool hasGet = true;
  ZelkaCalendarPluginStartCallback start = nullptr;
  void* startContext = nullptr;
  int constructs = 0;
};
// A global, because the entry points have fixed signatures and some take no context through which
// to reach the fake.
FakeService g_service;

int32_t FakeGetVersion(void) { return g_service.version; }
void FakeConstruct(void* context, ZelkaCalendarPluginStartCallback start,
                   ZelkaCalendarPluginLogCallback log) {
  ++g_service.constructs;
  // Kept and not called, so loading returns while the service is still starting.
  g_service.start = start;
  g_service.startContext = context;
  // Level 2 is expected to come out as a warning, level 9 to be dropped.
  log(2, "fakeservice.cpp", 7, "FakeConstruct", "starting");
  log(9, "fakeservice.cpp", 8, "FakeConstruct", "dropped");
}
int32_t FakeStringHasText(ZelkaCalendarServiceString s) { return s != nullptr; }
int32_t FakeGet(ZelkaCalendarServiceOperations* operations) {
  // The address of this function marks a filled table, and Record compares against it. It is set
  // even when getResult is 0, so the result, not the table, tells success.
  operations->stringHasText = FakeStringHasText;
  return g_service.getResult;
}
void FakeDestruct(void) {}

void* FakeOpen(const char* fileName) {
  // Any non-null pointer will do as a library handle, since FakeSymbol ignores it.
  return strcmp(fileName, "libfakecalendar.so") == 0 ? &g_service : nullptr;
}
void* FakeSymbol(void*, const char* name) {
  if (strcmp(name, "ZelkaCalendarPluginGetVersion") == 0) return (void*)FakeGetVersion;
  if (strcmp(name, "ZelkaCalendarPluginConstruct") == 0) return (void*)FakeConstruct;
  if (strcmp(name, "ZelkaCalendarPluginGet") == 0)
    return g_service.hasGet ? (void*)FakeGet : nullptr;
  if (strcmp(name, "ZelkaCalendarPluginDestruct") == 0) return (void*)FakeDestruct;
  return nullptr;
}
const ZelkaCalendarPluginLoader kFakeLoader = {.open = FakeOpen, .symbol = FakeSymbol};

// What each completion saw.
struct Outcome {
  int32_t result;
  bool filled;  // the table had the service's entries
};
void Record(void* context, int32_t result, const ZelkaCalendarServiceOperations* operations) {
  // A completion may come with no table, hence the null check before looking for the marker.
  static_cast<std::vector<Outcome>*>(context)->push_back(
      Outcome{result, operations != nullptr && operations->stringHasText == FakeStringHasText});
}

class CalendarServiceTest : public CalendarTest {
 protected:
  void SetUp() override {
    CalendarTest::SetUp();
    g_service = FakeService{};
  }
  void TearDown() override {
    // Null puts the default loader back, so later tests do not open the fake library.
    ZelkaCalendarPluginSetLoader(nullptr);
    CalendarTest::TearDown();
  }
};

TEST_F(CalendarServiceTest, RequestsDuringStartWaitForTheService) {
  ZelkaCalendarPluginSetLoader(&kFakeLoader);
  ZelkaCalendarServiceRecord record;
  ASSERT_NE(ZelkaCalendarServiceRecordConstruct(&record, "svc", "libfakecalendar.so",
                                                JexMemoryGetAllocator()),
            nullptr);
  std::vector<Outcome> seen;
  ASSERT_TRUE(ZelkaCalendarServiceRecordAcquire(&record, Record, &seen));
  // Loaded means opened and bound, not ready: the service has yet to report its start.
  EXPECT_EQ(ZelkaCalendarServiceRecordGetLoadState(&record), ZELKA_CALENDARSERVICELOADSTATE_Loaded);
  // Loaded, but still starting: a second request must not get the table.
  ASSERT_TRUE(ZelkaCalendarServiceRecordAcquire(&record, Record, &seen));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(g_service.constructs, 1);
  ASSERT_NE(g_service.start, nullptr);
  // Result 0 reports a good start. Both waiters are answered within this call; the later request
  // is answered within its own Acquire, without a second construction.
  g_service.start(0, g_service.startContext);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].result, 0);
  EXPECT_TRUE(seen[0].filled);
  EXPECT_TRUE(seen[1].filled);
  ASSERT_TRUE(ZelkaCalendarServiceRecordAcquire(&record, Record, &seen));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[2].filled);
  EXPECT_EQ(g_service.constructs, 1);
  ZelkaCalendarServiceRecordDestruct(&record);
}

TEST_F(CalendarServiceTest, StartFailuresReachEveryWaiterAndLaterRequests) {
  struct Case {
    int32_t version, startResult, getResult;
    int32_t outcome;
    int32_t secondOutcome;  // a version is checked before the first request returns
    const char* message;
  };
  // The first two rows fail after both requests are waiting, so both get 5. In the third the
  // version is refused within the first Acquire, which gives 3, and the second request meets a
  // failed record and gets 2.
  const Case cases[] = {
      {1, 7, 1, 5, 5, "Received result code of <7>"},
      {1, 0, 0, 5, 5, "Error occured retrieving the plugin"},
      {2, 0, 1, 3, 2, "Detected invalid library version of <2>"},
  };
  ZelkaCalendarPluginSetLoader(&kFakeLoader);
  for (const Case& c : cases) {
    JexTestLogCapture log("all@JexCalendar");
    // Reset per row, because a start callback left from the row before belongs to a destructed
    // record.
    g_service = FakeService{};
    g_service.version = c.version;
    g_service.getResult = c.getResult;
    ZelkaCalendarServiceRecord record;
    ASSERT_NE(ZelkaCalendarServiceRecordConstruct(&record, "svc", "libfakecalendar.so",
                                                  JexMemoryGetAllocator()),
              nullptr);
    std::vector<Outcome> seen;
    ASSERT_TRUE(ZelkaCalendarServiceRecordAcquire(&record, Record, &seen));
    ASSERT_TRUE(ZelkaCalendarServiceRecordAcquire(&record, Record, &seen));
    // The callback is missing if loading ended before the service was constructed.
    if (g_service.start != nullptr) g_service.start(c.startResult, g_service.startContext);
    ASSERT_EQ(seen.size(), 2u) << c.message;
    EXPECT_EQ(seen[0].result, c.outcome) << c.message;
    EXPECT_EQ(seen[1].result, c.secondOutcome) << c.message;
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.message), 1) << log.Dump();
    EXPECT_EQ(ZelkaCalendarServiceRecordGetLoadState(&record),
              ZELKA_CALENDARSERVICELOADSTATE_Failed);
    ASSERT_TRUE(ZelkaCalendarServiceRecordAcquire(&record, Record, &seen));
    EXPECT_EQ(seen.back().result, 2);
    // Requests that meet a failed record log this line: the third one in each row, and in the
    // version row the second as well.
    EXPECT_EQ(
        log.Count(JEX_LOGLEVEL_ERROR, "Unable to load library with a bad service status of <2>"),
        c.secondOutcome == 2 ? 2 : 1);
    ZelkaCalendarServiceRecordDestruct(&record);
  }
}

TEST_F(CalendarServiceTest, LibrariesThatDoNotLoadOrBind) {
  struct Case {
    bool fake;
    const char* file;
    ZelkaCalendarServiceLoadState state;
    const char* message;
  };
  const Case cases[] = {
      {false, "/nonexistent/libnocalendar.so", ZELKA_CALENDARSERVICELOADSTATE_LibraryNotLoadable,
       "Unable to load calendar service with library file </nonexistent/libnocalendar.so>"},
      // A real library without the entry points.
      {false, "libz.so.1", ZELKA_CALENDARSERVICELOADSTATE_EntryPointMissing,
       "Unable to resolve the exported method <ZelkaCalendarPluginDestruct>"},
      {true, "libfakecalendar.so", ZELKA_CALENDARSERVICELOADSTATE_EntryPointMissing,
       "Unable to resolve the exported method <ZelkaCalendarPluginGet>"},
  };
  for (const Case& c : cases) {
    JexTestLogCapture log("all@JexCalendar");
    g_service = FakeService{};
    // This matters for the last row alone; the others use the default loader and real file names.
    g_service.hasGet = false;
    ZelkaCalendarPluginSetLoader(c.fake ? &kFakeLoader : nullptr);
    ZelkaCalendarServiceRecord record;
    ASSERT_NE(ZelkaCalendarServiceRecordConstruct(&record, "svc", c.file, JexMemoryGetAllocator()),
              nullptr);
    std::vector<Outcome> seen;
    ASSERT_TRUE(ZelkaCalendarServiceRecordAcquire(&record, Record, &seen));
    ASSERT_EQ(seen.size(), 1u);
    // All three rows give the caller the same result; the load state and the warning tell the
    // causes apart.
    EXPECT_EQ(seen[0].result, 2);
    EXPECT_EQ(ZelkaCalendarServiceRecordGetLoadState(&record), c.state) << c.file;
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, c.message), 1) << log.Dump();
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unable to load library for service ID of <svc>"), 1);
    EXPECT_EQ(g_service.constructs, 0);
    ZelkaCalendarServiceRecordDestruct(&record);
  }
}

TEST_F(CalendarServiceTest, ServiceLogLinesAndWaitersAtDestruction) {
  JexTestLogCapture log("all@JexCalendar");
  ZelkaCalendarPluginSetLoader(&kFakeLoader);
  ZelkaCalendarServiceRecord record;
  ASSERT_NE(ZelkaCalendarServiceRecordConstruct(&record, "svc", "libfakecalendar.so",
                                                JexMemoryGetAllocator()),
            nullptr);
  std::vector<Outcome> seen;
  ASSERT_TRUE(ZelkaCalendarServiceRecordAcquire(&record, Record, &seen));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "starting"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "dropped") + log.Count(JEX_LOGLEVEL_INFO, "dropped"),
            0);
  // Destruction answers a request that is still waiting, with 5. It has to run while seen still
  // exists, because the completion writes to it.
  ZelkaCalendarServiceRecordDestruct(&record);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].result, 5);
}

TEST_F(CalendarServiceTest, ConstructorUndoesOnAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    ZelkaCalendarServiceRecord record;
    // The long id is meant to need an allocation of its own, so that its failure is covered too.
    if (ZelkaCalendarServiceRecordConstruct(&record, "a service id longer than inline",
                                            "libfakecalendar.so", a) == nullptr) {
      return false;
    }
    ZelkaCalendarServiceRecordDestruct(&record);
    return true;
  });
  // Loading allocates the table and a wait.
  ZelkaCalendarPluginSetLoader(&kFakeLoader);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    // A start callback from an earlier round would point to a destructed record, so it is cleared
    // first.
    g_service = FakeService{};
    ZelkaCalendarServiceRecord record;
    if (ZelkaCalendarServiceRecordConstruct(&record, "svc", "libfakecalendar.so", a) == nullptr)
      return false;
    std::vector<Outcome> seen;
    // A round fails if Acquire refuses or if the completion reports an error. The record is
    // destructed either way, since its construction succeeded.
    bool ok = ZelkaCalendarServiceRecordAcquire(&record, Record, &seen);
    if (ok && g_service.start != nullptr) g_service.start(0, g_service.startContext);
    ok = ok && seen.size() == 1 && seen[0].result == 0;
    ZelkaCalendarServiceRecordDestruct(&record);
    return ok;
  });
}

}  // namespace

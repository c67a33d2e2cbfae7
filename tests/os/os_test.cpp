// The operating-system module table, name and version.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <malloc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jex/os/jexlog.h"
#include "jex/os/jexlog_impl.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexutils.h"
#include "common/logcapture.h"

#if defined(__has_include)
#if __has_include(<sanitizer/allocator_interface.h>) && \
    (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#include <sanitizer/allocator_interface.h>
#define JEX_TEST_SANITIZER_HEAP 1
#endif
#endif

namespace {

void* Allocate(JexAllocator*, JexSizeT size) { return calloc(1, size); }
void Free(JexAllocator*, void* p, JexSizeT) { free(p); }
JexAllocator g_heap = {
    .allocate = Allocate,
    .deallocate = Free,
    .maximumSize = (JexSizeT)-1,
};

TEST(OsVersion, WindowsMarketingNames) {
  struct {
    uint32_t major, minor, build;
    const char* name;
  } cases[] = {
      {10, 0, 22631, "11"}, {10, 0, 22000, "11"}, {10, 0, 21999, "10"}, {10, 0, 19045, "10"},
      {6, 3, 9600, "8.1"},  {6, 2, 9200, "8"},    {6, 1, 7601, "7"},    {6, 0, 6002, ""},
      {5, 1, 2600, ""},     {11, 0, 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(JexOsGetWindowsMarketingVersion(c.major, c.minor, c.build), c.name)
        << c.major << "." << c.minor << " build " << c.build;
}

TEST(OsVersion, NameAndKernelRelease) {
  struct utsname name;
  ASSERT_EQ(uname(&name), 0);
  JexString text;
  ASSERT_NE(JexStringConstructDefault(&text, &g_heap), nullptr);
  ASSERT_EQ(JexOsGetName(&text), &text);
  EXPECT_STREQ(JexStringGetCStr(&text), "Linux");
  ASSERT_EQ(JexOsGetVersion(&text), &text);
  EXPECT_STREQ(JexStringGetCStr(&text), name.release);
  unsigned major = 0, minor = 0;
  ASSERT_EQ(sscanf(name.release, "%u.%u", &major, &minor), 2);
  EXPECT_EQ(JexOsGetMajorVersion(), major);
  EXPECT_EQ(JexOsGetMinorVersion(), minor);
  EXPECT_EQ(JexOsGetName(nullptr), nullptr);
  JexStringDestruct(&text);
}

TEST(OsModule, StartsEveryModuleAndCounts) {
  ASSERT_TRUE(JexOsInitialize());
  // The modules the table started registered their categories.
  for (const char* category :
       {"JexLog", "JexMutex", "JexAsync", "JexMemory", "JexTimer", "JexRandom"})
    EXPECT_NE(JexLogFindCategory(category), JEX_LOGCATEGORY_INVALID) << category;
  EXPECT_EQ(JexAsyncGetLogCategory(), JexLogFindCategory("JexAsync"));
  EXPECT_NE(JexAllocatorGetDefault()->allocate, nullptr);
  EXPECT_GT(JexTimeGetCurrentMonotonicTime(), 0);

  // A second start only counts; the first stop then leaves everything up.
  ASSERT_TRUE(JexOsInitialize());
  JexOsUninitialize();
  EXPECT_NE(JexLogFindCategory("JexAsync"), JEX_LOGCATEGORY_INVALID);
  EXPECT_NE(JexAsyncGetLogCategory(), JEX_LOGCATEGORY_INVALID);
  // The last stop undoes the table.
  JexOsUninitialize();
  EXPECT_EQ(JexAsyncGetLogCategory(), JEX_LOGCATEGORY_INVALID);
  EXPECT_EQ(JexLogFindCategory("JexAsync"), JEX_LOGCATEGORY_INVALID);
  // And a new start runs it again.
  ASSERT_TRUE(JexOsInitialize());
  EXPECT_NE(JexLogFindCategory("JexAsync"), JEX_LOGCATEGORY_INVALID);
  JexOsUninitialize();
}

// Bytes the process has allocated now (the sanitizer's heap when one runs).
size_t HeapInUse() {
#ifdef JEX_TEST_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST(OsModule, RunsEveryEntryInOrderAndStopsInReverse) {
  ASSERT_TRUE(JexInitLogInitialize());
  std::vector<std::string> messages;
  {
    JexTestLogCapture capture("info@JexInit");
    ASSERT_TRUE(JexOsInitialize());
    // A second start only counts: the table does not run again.
    capture.Clear();
    ASSERT_TRUE(JexOsInitialize());
    EXPECT_TRUE(capture.Messages().empty());
    JexOsUninitialize();
    EXPECT_TRUE(capture.Messages().empty());
    JexOsUninitialize();
    messages = capture.Messages();
    JexInitLogUninitialize();
  }
  // The last stop ran every entry of the table backwards.
  const char* const kEntries[] = {
      "JexUtils",         "JexRandom", "JexLog",           "JexOsTime",
      "JexTime",          "JexMutex",  "JexMemory",        "JexMallocAllocator",
      "JexProcessor",     "JexThread", "JexPoolAllocator", "JexTimerManager",
      "JexQueue",         "JexFile",   "JexAndroid",       "JexAsync",
      "JexSleepInhibitor"};
  std::vector<std::string> expected;
  for (size_t i = sizeof kEntries / sizeof kEntries[0]; i > 0; --i)
    expected.push_back(std::string("Uninitializing ") + kEntries[i - 1]);
  // JexUtils runs its own table on the way (whose first entry is also
  // called "JexUtils", so it comes last); keep the JexOs lines.
  std::vector<std::string> stops;
  for (const std::string& m : messages)
    if (std::find(expected.begin(), expected.end(), m) != expected.end()) stops.push_back(m);
  ASSERT_GE(stops.size(), expected.size());
  stops.resize(expected.size());
  EXPECT_EQ(stops, expected);
}

TEST(OsModule, StartsTheRealModules) {
  ASSERT_TRUE(JexInitLogInitialize());
  {
    JexTestLogCapture capture("info@JexInit");
    ASSERT_TRUE(JexOsInitialize());
    std::vector<std::string> messages = capture.Messages();
    for (const char* entry : {"JexUtils", "JexRandom", "JexLog", "JexMutex", "JexMemory",
                              "JexMallocAllocator", "JexProcessor", "JexThread", "JexPoolAllocator",
                              "JexTimerManager", "JexQueue", "JexFile", "JexAsync"})
      EXPECT_NE(std::find(messages.begin(), messages.end(), std::string(entry) + " OK"),
                messages.end())
          << entry;
    JexInitLogUninitialize();
  }
  // Each module's start left its mark.
  for (const char* category :
       {"JexRandom", "JexLog", "JexMutex", "JexMemory", "JexProcessor", "JexThread",
        "JexPoolAllocator", "JexTimer", "JexQueue", "JexFifo", "JexFile", "JexAsync"})
    EXPECT_NE(JexLogFindCategory(category), JEX_LOGCATEGORY_INVALID) << category;
  EXPECT_STRNE(JexUtilsGetVersionText(), "");
  JexOsUninitialize();
  // Nothing holds the log any more: its tables are gone.
  EXPECT_FALSE(JexLogIsBuiltForTesting_());
}

// One start and stop of the module table, counted twice.
void StartAndStopTwice() {
  ASSERT_TRUE(JexOsInitialize());
  ASSERT_TRUE(JexOsInitialize());
  JexOsUninitialize();
  JexOsUninitialize();
}

TEST(OsModule, StartAndStopLeaveNothingBehind) {
  // The first rounds build what lives for the process (thread records,
  // library tables, the C library's per-thread caches), so the heap grows
  // for a few rounds and then stays flat; a round that keeps anything
  // makes it grow every time and never settles.
  size_t settled = HeapInUse();
  bool flat = false;
  for (int round = 0; round < 10 && !flat; ++round) {
    StartAndStopTwice();
    size_t now = HeapInUse();
    flat = now == settled;
    settled = now;
  }
  ASSERT_TRUE(flat) << "the heap still grows after 10 rounds of start and stop";
  for (int round = 0; round < 3; ++round) {
    StartAndStopTwice();
    EXPECT_EQ(HeapInUse(), settled) << "round " << round;
  }
  EXPECT_FALSE(JexLogIsBuiltForTesting_());
}

TEST(OsModule, AsyncEntryIsCounted) {
  ASSERT_TRUE(JexAsyncInitialize());
  ASSERT_TRUE(JexAsyncInitialize());
  JexLogCategory category = JexAsyncGetLogCategory();
  ASSERT_NE(category, JEX_LOGCATEGORY_INVALID);
  EXPECT_STREQ(JexLogGetCategoryDescription(category), "Asynchronouse execution");
  JexAsyncUninitialize();
  EXPECT_EQ(JexAsyncGetLogCategory(), category);
  JexAsyncUninitialize();
  EXPECT_EQ(JexAsyncGetLogCategory(), JEX_LOGCATEGORY_INVALID);
}

}  // namespace

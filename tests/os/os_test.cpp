// The operating-system module table, name and version.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <string>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/utils/jexstring.h"

namespace {

void* Allocate(JexAllocator*, JexSizeT size) { return calloc(1, size); }
void Free(JexAllocator*, void* p, JexSizeT) { free(p); }
JexAllocator g_heap = {Allocate, Free, (JexSizeT)-1, nullptr};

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

/*
 * Tests a list of names that starts out holding one empty string and compares an added name with
 * its first entry only. Names() copies the linked list into a vector so that a test can compare
 * the whole contents at once. Allocation failures are forced to show that a failed add or
 * construction leaves nothing half done.
 */
#include "jex/signaling/jexleakybucketnamelist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/os/jexos.h"
#include "jex/signaling/jexsignaling.h"
#include "tests/common/failingallocator.h"

namespace {

std::vector<std::string> Names(JexLeakyBucketNameList* list) {
  std::vector<std::string> out;
  for (auto* n = JexListBegin<JexString>(&list->entries); n != JexListEnd<JexString>(&list->entries);
       n = JexListNext(n))
    out.push_back(JexStringGetCStr(&n->element));
  return out;
}

class LeakyBucketNameListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexOsInitialize());
    ASSERT_TRUE(JexSignalingInitialize());
  }
  static void TearDownTestSuite() {
    JexSignalingUninitialize();
    JexOsUninitialize();
  }
};

TEST_F(LeakyBucketNameListTest, OnlyTheFirstEntryIsCompared) {
  JexTestFailingAllocator fa;
  JexLeakyBucketNameList list;
  ASSERT_NE(JexLeakyBucketNameListConstruct(&list, fa.Get()), nullptr);
  EXPECT_EQ(Names(&list), (std::vector<std::string>{""}));
  EXPECT_TRUE(JexLeakyBucketNameListAdd(&list, ""));
  EXPECT_EQ(Names(&list), (std::vector<std::string>{""}));
  // "video" differs from the first entry "", so both calls append: a duplicate further down is not
  // noticed.
  EXPECT_TRUE(JexLeakyBucketNameListAdd(&list, "video"));
  EXPECT_TRUE(JexLeakyBucketNameListAdd(&list, "video"));
  EXPECT_EQ(Names(&list), (std::vector<std::string>{"", "video", "video"}));
  fa.FailAt(1, true);
  EXPECT_FALSE(JexLeakyBucketNameListAdd(&list, "audio"));
  fa.NeverFail();
  EXPECT_EQ(Names(&list).size(), 3u);
  JexLeakyBucketNameListDestruct(&list);
  EXPECT_EQ(fa.Problems(), "");
}

TEST_F(LeakyBucketNameListTest, ConstructorUndoesOnFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexLeakyBucketNameList list;
    // After a failed construction there is nothing to destruct, so the constructor must release
    // its own partial work.
    if (!JexLeakyBucketNameListConstruct(&list, a)) return false;
    JexLeakyBucketNameListDestruct(&list);
    return true;
  });
}

}  // namespace

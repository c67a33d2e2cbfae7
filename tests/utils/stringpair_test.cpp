// Name/value pairs and the pair-list operations.
#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "jex/utils/jexstringpair.h"

namespace {

TEST(StringPairTest, PairConstructionRollsBack) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexStringPair pair;
    if (JexStringPairConstructCStr(&pair, "ApplicationName", "A conferencing application", a) ==
        nullptr)
      return false;
    JexStringPair copy;
    if (JexStringPairConstructCopy(&copy, &pair) == nullptr) {
      JexStringPairDestruct(&pair);
      return false;
    }
    bool ok = JexStringPairNameEqualCStr(&copy, "ApplicationName") &&
              JexStringEqualCStr(&copy.second, "A conferencing application");
    JexStringPairDestruct(&copy);
    JexStringPairDestruct(&pair);
    return ok;
  });
}

TEST(StringPairTest, AssignFailureLeavesAnEmptyUsablePair) {
  JexTestFailingAllocator fa;
  JexStringPair to, from;
  ASSERT_NE(JexStringPairConstructDefault(&to, fa), nullptr);
  ASSERT_NE(JexStringPairConstructCStr(&from, "name", "a value that needs its own storage", fa),
            nullptr);
  fa.FailAt(2);  // the name is stored, the value is not
  EXPECT_EQ(JexStringPairAssign(&to, &from), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&to.first), "");
  EXPECT_STREQ(JexStringGetCStr(&to.second), "");
  EXPECT_EQ(JexStringPairAssign(&to, &from), &to);
  EXPECT_TRUE(JexStringPairNameEqualCStr(&to, "name"));
  JexStringPairDestruct(&to);
  JexStringPairDestruct(&from);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(StringPairTest, PushBackGrowsTwoThenFour) {
  JexTestFailingAllocator fa;
  JexVector<JexStringPair> list;
  JexVectorStringPairConstructDefault(&list, fa);
  EXPECT_FALSE(JexVectorStringPairContainsName(&list, "a"));
  ASSERT_TRUE(JexVectorStringPairPushBackCStr(&list, "a", "1", fa));
  EXPECT_EQ(JexVectorGetCapacity(&list), 2u);
  ASSERT_TRUE(JexVectorStringPairPushBackCStr(&list, "a", "2", fa));  // names need not be unique
  ASSERT_TRUE(JexVectorStringPairPushBackCStr(&list, "ApplicationName", "3", fa));
  EXPECT_EQ(JexVectorGetCapacity(&list), 4u);
  EXPECT_TRUE(JexVectorStringPairContainsName(&list, "ApplicationName"));
  EXPECT_FALSE(JexVectorStringPairContainsName(&list, "applicationname"));
  EXPECT_FALSE(JexVectorStringPairContainsName(&list, nullptr));
  fa.FailAt(1, true);
  EXPECT_FALSE(JexVectorStringPairPushBackCStr(&list, "b", "x", fa));
  fa.NeverFail();
  EXPECT_EQ(JexVectorGetSize(&list), 3u);
  JexVectorStringPairDestruct(&list);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(StringPairTest, AppendRebuiltCopiesInOrderWithTheNewAllocator) {
  JexTestFailingAllocator source, destination;
  JexVector<JexStringPair> a, b, empty;
  JexVectorStringPairConstructDefault(&a, source);
  JexVectorStringPairConstructDefault(&b, destination);
  JexVectorStringPairConstructDefault(&empty, source);
  JexVectorStringPairAppendRebuilt(&empty, &b, destination);
  EXPECT_EQ(JexVectorGetSize(&b), 0u);
  EXPECT_EQ(b.begin, nullptr);
  JexVectorStringPairPushBackCStr(&a, "one", "1", source);
  JexVectorStringPairPushBackCStr(&a, "two", "2", source);
  JexVectorStringPairPushBackCStr(&b, "zero", "0", destination);
  JexVectorStringPairAppendRebuilt(&a, &b, destination);
  ASSERT_EQ(JexVectorGetSize(&b), 3u);
  EXPECT_TRUE(JexStringPairNameEqualCStr(&b.begin[1], "one"));
  EXPECT_TRUE(JexStringPairNameEqualCStr(&b.begin[2], "two"));
  EXPECT_EQ(b.begin[2].first.allocator, destination.Get());
  // A list rebuilt onto itself doubles once.
  JexVectorStringPairAppendRebuilt(&a, &a, source);
  ASSERT_EQ(JexVectorGetSize(&a), 4u);
  EXPECT_TRUE(JexStringPairNameEqualCStr(&a.begin[3], "two"));
  // Copying an empty list gives a list without storage.
  JexVector<JexStringPair> copy;
  ASSERT_NE(JexVectorStringPairConstructCopy(&copy, &empty), nullptr);
  EXPECT_EQ(copy.begin, nullptr);
  JexVectorStringPairDestruct(&copy);
  JexVectorStringPairDestruct(&a);
  JexVectorStringPairDestruct(&b);
  JexVectorStringPairDestruct(&empty);
  EXPECT_EQ(source.Problems(), "");
  EXPECT_EQ(destination.Problems(), "");
}

}  // namespace

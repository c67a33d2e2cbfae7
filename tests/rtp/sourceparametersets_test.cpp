/*
 * Checks the parameter containers from the inside out: single name=value entries, a set of them
 * kept as an ordered tree, lists of sets, and the two maps that file such lists under a source id
 * or a signed source type. FillSet builds a set and Names reads one back as a string, so a test
 * can compare contents and order at once. The first two tests also copy and assign containers,
 * then insert into the assigned one to see that it stands on its own. They ask their allocator for
 * problems after the last destruct, and the closing test runs the same constructors against
 * failing allocations.
 */
#include "jex/rtp/jexsourceparametersets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"

namespace {

// Builds a set from name=value pairs.
bool FillSet(JexParameterSet* set, const std::vector<std::pair<const char*, const char*>>& values,
             JexAllocator* a) {
  JexParameterSetConstruct(set, a);
  for (const auto& nv : values) {
    JexParameterValue v;
    // A value that failed to construct needs no destruct, so the loop can be left at once.
    if (!JexParameterValueConstruct(&v, nv.first, nv.second, a)) break;
    v.first = 1;
    v.second = 2;
    v.numbersPresent = true;
    JexParameterSetInsertResult r = JexParameterSetInsert(set, &v);
    // The set does not lean on v after the insert, so v goes whether the insert worked or not,
    // which leaves just the set to undo below.
    JexParameterValueDestruct(&v);
    if (r.node == nullptr) break;
    // Compares addresses, not contents: nv is a reference into the vector, so a match means the
    // last pair is in. Iterating by value would make this test fail for every pair.
    if (&nv == &values.back()) return true;
  }
  if (values.empty()) return true;
  // Reached by every break above. The half-filled set is destructed here, so a caller that gets
  // false must not destruct it again.
  JexParameterSetDestruct(set);
  return false;
}

// Joins the entries as "name=value;" in iteration order, so comparing two results checks order,
// names and values together.
std::string Names(JexParameterSet* set) {
  std::string out;
  for (JexParameterSetNode* n = JexParameterSetBegin(set); n != JexParameterSetEnd(set);
       n = JexParameterSetNext(n)) {
    out += JexStringGetCStr(&n->key);
    out += "=";
    out += JexStringGetCStr(&n->value.value);
    out += ";";
  }
  return out;
}

TEST(ParameterSetTest, InsertKeepsFirstValueAndIteratesInNameOrder) {
  JexTestFailingAllocator fa;
  JexParameterSet set;
  ASSERT_TRUE(
      FillSet(&set, {{"m", "1"}, {"c", "2"}, {"x", "3"}, {"a", "4"}, {"b", "5"}, {"z", "6"}}, fa));
  EXPECT_EQ(JexParameterSetGetSize(&set), 6u);
  EXPECT_EQ(Names(&set), "a=4;b=5;c=2;m=1;x=3;z=6;");

  JexParameterValue again;
  ASSERT_NE(JexParameterValueConstruct(&again, "c", "other", fa), nullptr);
  // A second "c" is refused, yet the result still points to a node: the one already there, with
  // its old value "2". The refused value stays the test's to destruct.
  JexParameterSetInsertResult r = JexParameterSetInsert(&set, &again);
  EXPECT_FALSE(r.inserted);
  ASSERT_NE(r.node, nullptr);
  EXPECT_STREQ(JexStringGetCStr(&r.node->value.value), "2");
  JexParameterValueDestruct(&again);
  const JexParameterValue* found = JexParameterSetFind(&set, "x");
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->numbersPresent);
  EXPECT_EQ(found->second, 2u);
  EXPECT_EQ(JexParameterSetFind(&set, "q"), nullptr);

  JexParameterSet copy, assigned;
  ASSERT_NE(JexParameterSetConstructCopy(&copy, &set), nullptr);
  EXPECT_EQ(Names(&copy), Names(&set));
  // Equal heights show that the copy kept the tree's height as well as its order.
  EXPECT_EQ(copy.parameters.head.left->height, set.parameters.head.left->height);
  ASSERT_TRUE(FillSet(&assigned, {{"k", "v"}}, fa));
  // The target already holds k=v, so the assignment has to drop old entries and not merge them
  // with the new ones.
  ASSERT_NE(JexParameterSetAssign(&assigned, &copy), nullptr);
  EXPECT_EQ(Names(&assigned), Names(&set));
  // The assigned tree is whole: inserting into it rebalances from its own head.
  JexParameterValue extra;
  ASSERT_NE(JexParameterValueConstruct(&extra, "0", "first", fa), nullptr);
  EXPECT_TRUE(JexParameterSetInsert(&assigned, &extra).inserted);
  JexParameterValueDestruct(&extra);
  // "0" sorts before "a", so the new entry lands at the very front of the order.
  EXPECT_EQ(Names(&assigned), "0=first;" + Names(&set));
  JexParameterSetDestruct(&assigned);
  JexParameterSetDestruct(&copy);
  JexParameterSetDestruct(&set);
  // Asked after the last destruct, since blocks held before that point are still in rightful use.
  EXPECT_EQ(fa.Problems(), "");
}

TEST(SourceParameterSetsTest, InsertLookupCopyAssign) {
  JexTestFailingAllocator fa;
  JexSourceParameterSets sets;
  JexSourceParameterSetsConstruct(&sets, fa);
  EXPECT_EQ(JexSourceParameterSetsLookup(&sets, 0), nullptr);

  JexVector<JexParameterSet> first, second;
  JexVectorParameterSetConstructDefault(&first, fa);
  JexVectorParameterSetConstructDefault(&second, fa);
  JexParameterSet set;
  ASSERT_TRUE(FillSet(&set, {{"name", "one"}}, fa));
  ASSERT_TRUE(JexVectorParameterSetPushBack(&first, &set));
  JexParameterSetDestruct(&set);
  ASSERT_TRUE(FillSet(&set, {{"name", "two"}}, fa));
  ASSERT_TRUE(JexVectorParameterSetPushBack(&second, &set));
  // The same set goes in twice, giving this list two entries against one in first; the sizes
  // checked later tell which list was stored.
  ASSERT_TRUE(JexVectorParameterSetPushBack(&second, &set));
  JexParameterSetDestruct(&set);

  JexString id;
  JexStringConstructCStr(&id, "source-a", fa);
  EXPECT_TRUE(JexSourceParameterSetsInsert(&sets, &id, &first));
  // True here means that nothing failed, not that something was added: the count stays 1 and the
  // stored list keeps its single set named "one".
  EXPECT_TRUE(JexSourceParameterSetsInsert(&sets, &id, &second));  // kept the first
  EXPECT_EQ(sets.bySourceId.count, 1u);
  auto* node = JexMapParameterSetsBySourceIdFind(&sets.bySourceId, &id);
  ASSERT_NE(node, JexMapParameterSetsBySourceIdEnd(&sets.bySourceId));
  EXPECT_EQ(JexVectorGetSize(&node->value), 1u);
  EXPECT_STREQ(JexStringGetCStr(&JexParameterSetFind(node->value.begin, "name")->value), "one");

  // A type entry put in directly reads back by type, signed order.
  JexMapInsertResult<int32_t, JexVector<JexParameterSet>> r;
  // A negative key checks that the type is compared as a signed number.
  int32_t type = -1;
  ASSERT_NE(JexMapParameterSetsBySourceTypeInsert(&r, &sets.bySourceType, &type, &second), nullptr);
  ASSERT_NE(r.node, nullptr);
  const JexVector<JexParameterSet>* byType = JexSourceParameterSetsLookup(&sets, -1);
  ASSERT_NE(byType, nullptr);
  EXPECT_EQ(JexVectorGetSize(byType), 2u);
  EXPECT_EQ(JexSourceParameterSetsLookup(&sets, 1), nullptr);

  JexSourceParameterSets copy, target;
  ASSERT_NE(JexSourceParameterSetsConstructCopy(&copy, &sets), nullptr);
  EXPECT_EQ(copy.bySourceId.count, 1u);
  ASSERT_NE(JexSourceParameterSetsLookup(&copy, -1), nullptr);
  JexSourceParameterSetsConstruct(&target, fa);
  JexString other;
  JexStringConstructCStr(&other, "source-b", fa);
  // Gives the target an entry of its own under "source-b", so that the assignment below must
  // remove it: the count is 1 afterwards and the lookup gives the end node.
  ASSERT_TRUE(JexSourceParameterSetsInsert(&target, &other, &second));
  ASSERT_NE(JexSourceParameterSetsAssign(&target, &copy), nullptr);
  EXPECT_EQ(target.bySourceId.count, 1u);
  EXPECT_EQ(JexMapParameterSetsBySourceIdFind(&target.bySourceId, &other),
            JexMapParameterSetsBySourceIdEnd(&target.bySourceId));
  // The assigned map takes new entries.
  EXPECT_TRUE(JexSourceParameterSetsInsert(&target, &other, &second));
  EXPECT_EQ(target.bySourceId.count, 2u);

  JexStringDestruct(&other);
  JexStringDestruct(&id);
  JexSourceParameterSetsDestruct(&target);
  JexSourceParameterSetsDestruct(&copy);
  JexSourceParameterSetsDestruct(&sets);
  JexVectorParameterSetDestruct(&first);
  JexVectorParameterSetDestruct(&second);
  EXPECT_EQ(fa.Problems(), "");
}

// Each callback returns false once a step has failed, after destructing what it had built up to
// then. A constructor that fails must therefore leave nothing behind for its caller.
TEST(SourceParameterSetsTest, ConstructorsRollBack) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexParameterValue v, c;
    if (!JexParameterValueConstruct(&v, "profile", "high", a)) return false;
    bool ok = JexParameterValueConstructCopy(&c, &v) != nullptr;
    if (ok) JexParameterValueDestruct(&c);
    JexParameterValueDestruct(&v);
    return ok;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexParameterSet set;
    if (!FillSet(&set, {{"a", "1"}, {"b", "2"}, {"c", "3"}}, a)) return false;
    JexVector<JexParameterSet> list;
    JexVectorParameterSetConstructDefault(&list, a);
    bool ok = JexVectorParameterSetPushBack(&list, &set);
    JexParameterSetDestruct(&set);
    JexSourceParameterSets sets, copy;
    JexSourceParameterSetsConstruct(&sets, a);
    JexString id;
    // From here ok guards each step. The id is destructed inside the next block, which is entered
    // only if it was constructed.
    if (ok) ok = JexStringConstructCStr(&id, "s", a) != nullptr;
    if (ok) {
      ok = JexSourceParameterSetsInsert(&sets, &id, &list);
      JexStringDestruct(&id);
    }
    if (ok) {
      ok = JexSourceParameterSetsConstructCopy(&copy, &sets) != nullptr;
      if (ok) {
        JexSourceParameterSets target;
        JexSourceParameterSetsConstruct(&target, a);
        // The target is destructed whatever the result, so a failed assignment has to leave it in
        // a state that can be destructed.
        ok = JexSourceParameterSetsAssign(&target, &copy) != nullptr;
        JexSourceParameterSetsDestruct(&target);
        JexSourceParameterSetsDestruct(&copy);
      }
    }
    JexSourceParameterSetsDestruct(&sets);
    JexVectorParameterSetDestruct(&list);
    return ok;
  });
}

}  // namespace

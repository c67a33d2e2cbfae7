// Vectors: growth rules, element copies, rollback on failure, and a random
// comparison with std::vector.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvectorstring.h"

namespace {

using StringVector = JexVector<JexString>;

// Takes the bytes by pointer and length, so the comparison doesn't depend on a terminator. An
// empty vector, whose begin and end are both null, gives an empty result.
std::vector<std::string> Contents(const StringVector* x) {
  std::vector<std::string> out;
  for (const JexString* p = x->begin; p != x->end; ++p) out.emplace_back(p->text, p->length);
  return out;
}

// A string built for a test; destructed by the caller or by Strings.
JexString Str(const char* text, JexAllocator* a) {
  // Returned by value, so the text's ownership passes to the caller with the struct. The check is
  // an EXPECT because gtest's ASSERT macros need a function that returns void.
  JexString s;
  EXPECT_NE(JexStringConstructCStr(&s, text, a), nullptr);
  return s;
}

// Adds the texts one at a time, so the capacity follows single-element growth: two texts give
// capacity 2, three or four give 4, six give 8. Tests below rely on a vector of two or four being
// exactly full. Passing false keeps repeated texts. The caller must destruct the result while the
// allocator still exists.
StringVector Make(std::initializer_list<const char*> texts, JexAllocator* a) {
  StringVector x;
  JexVectorStringConstructDefault(&x, a);
  for (const char* t : texts) EXPECT_TRUE(JexVectorStringAddCStr(&x, t, false));
  return x;
}

TEST(Vector, PushBackGrowsToTwoThenDoubles) {
  JexTestFailingAllocator fa;
  JexVector<uint32_t> x;
  JexVectorUint32ConstructDefault(&x, fa);
  EXPECT_EQ(x.begin, nullptr);
  EXPECT_EQ(x.capacityEnd, nullptr);
  // Indexed by the pushes already made: the first allocates room for two, and the third, fifth and
  // ninth find the block full and double it to 4, 8 and 16.
  const JexSizeT expected[] = {2, 2, 4, 4, 8, 8, 8, 8, 16};
  for (uint32_t i = 0; i < 9; ++i) {
    ASSERT_TRUE(JexVectorUint32PushBack(&x, &i));
    EXPECT_EQ(JexVectorGetCapacity(&x), expected[i]) << "after push " << i + 1;
    // The block must be exactly capacity times element size, with no room for a header or padding.
    EXPECT_EQ(fa.BlockSize(x.begin), expected[i] * sizeof(uint32_t));
  }
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(x.begin[i], i);
  JexVectorUint32Destruct(&x);
  EXPECT_EQ(fa.Problems(), "");
}

// An insertion that fits keeps the capacity. Otherwise the new one is the larger of twice the old
// capacity and size + k, with an empty vector's capacity taken as k. From capacity 4 and size 4, k
// = 9 needs 13, more than the doubled 8, so 13 is expected.
TEST(Vector, MultiElementInsertGrowth) {
  struct Case {
    // reserved and size set up the vector before the insertion of k elements; capacity is the
    // value expected afterwards. With {8, 5, 4, 16}, the 9 elements don't fit in 8, so the
    // capacity doubles.
    JexSizeT reserved, size, k, capacity;
  } cases[] = {
      {0, 0, 3, 6},   // empty: its capacity counts as k, so 2k
      {0, 0, 1, 2},   // a single element through InsertN counts as k = 1
      {4, 4, 1, 8},   // twice the capacity
      {4, 4, 9, 13},  // what is needed when more than twice
      {8, 5, 3, 8},   // fits
      {8, 5, 4, 16},
  };
  for (const Case& c : cases) {
    JexTestFailingAllocator fa;
    JexVector<uint32_t> x;
    JexVectorUint32ConstructDefault(&x, fa);
    // A request of 0 on an empty vector must succeed too, leaving the capacity at zero for the
    // first two cases.
    ASSERT_TRUE(JexVectorUint32Reserve(&x, c.reserved));
    for (uint32_t i = 0; i < c.size; ++i) ASSERT_TRUE(JexVectorUint32PushBack(&x, &i));
    std::vector<uint32_t> add(c.k, 7);
    // Inserts in the middle, at index 2 for sizes 4 and 5, so existing elements end up on both
    // sides of the new ones. For an empty vector the position is the null begin.
    ASSERT_TRUE(
        JexVectorUint32InsertRange(&x, x.begin + c.size / 2, add.data(), add.data() + add.size()));
    EXPECT_EQ(JexVectorGetCapacity(&x), c.capacity) << c.reserved << " " << c.size << " " << c.k;
    EXPECT_EQ(JexVectorGetSize(&x), c.size + c.k);
    JexVectorUint32Destruct(&x);

    // The same starting state goes through InsertN at the end, since both ways of inserting
    // several elements have to follow one capacity rule.
    JexVector<uint32_t> y;
    JexVectorUint32ConstructDefault(&y, fa);
    ASSERT_TRUE(JexVectorUint32Reserve(&y, c.reserved));
    for (uint32_t i = 0; i < c.size; ++i) ASSERT_TRUE(JexVectorUint32PushBack(&y, &i));
    uint32_t seven = 7;
    ASSERT_TRUE(JexVectorUint32InsertN(&y, y.end, c.k, &seven));
    EXPECT_EQ(JexVectorGetCapacity(&y), c.capacity);
    JexVectorUint32Destruct(&y);
    EXPECT_EQ(fa.Problems(), "");
  }
}

TEST(Vector, ReserveIsExactAndConstructorsAllocateExactly) {
  JexTestFailingAllocator fa;
  JexVector<JexVoidPtr> x;
  JexVectorVoidPtrConstructDefault(&x, fa);
  ASSERT_TRUE(JexVectorVoidPtrReserve(&x, 5));
  EXPECT_EQ(JexVectorGetCapacity(&x), 5u);
  // A smaller request succeeds without shrinking the block. The next one, for 7, gives 7 and not
  // the doubled 10, because Reserve doesn't apply the growth rule of the insertions.
  ASSERT_TRUE(JexVectorVoidPtrReserve(&x, 3));
  EXPECT_EQ(JexVectorGetCapacity(&x), 5u);
  ASSERT_TRUE(JexVectorVoidPtrReserve(&x, 7));
  EXPECT_EQ(JexVectorGetCapacity(&x), 7u);
  JexVoidPtr p = &x;
  ASSERT_TRUE(JexVectorVoidPtrPushBack(&x, &p));
  JexVector<JexVoidPtr> copy;
  ASSERT_NE(JexVectorVoidPtrConstructCopy(&copy, &x), nullptr);
  // The copy is sized by the source's one element, not by its capacity of 7.
  EXPECT_EQ(JexVectorGetCapacity(&copy), 1u);
  JexVector<JexVoidPtr> n;
  ASSERT_NE(JexVectorVoidPtrConstructN(&n, 3, &p, fa), nullptr);
  EXPECT_EQ(JexVectorGetCapacity(&n), 3u);
  JexVector<JexVoidPtr> none;
  // Constructing zero elements succeeds without a block. The non-null result therefore signals
  // success and must not be read as a pointer to storage.
  ASSERT_NE(JexVectorVoidPtrConstructN(&none, 0, &p, fa), nullptr);
  EXPECT_EQ(none.begin, nullptr);
  JexVectorVoidPtrDestruct(&none);
  JexVectorVoidPtrDestruct(&n);
  JexVectorVoidPtrDestruct(&copy);
  JexVectorVoidPtrDestruct(&x);
  // The allocator's maximum size is respected.
  JexTestFailingAllocator small(64);
  JexVector<uint8_t> bytes;
  JexVectorUint8ConstructDefault(&bytes, small);
  // 64 one-byte elements exactly reach the limit, and one more must be refused with the capacity
  // left as it was.
  EXPECT_TRUE(JexVectorUint8Reserve(&bytes, 64));
  EXPECT_FALSE(JexVectorUint8Reserve(&bytes, 65));
  EXPECT_EQ(JexVectorGetCapacity(&bytes), 64u);
  // The cast binds before the division, so the count is half of the largest JexSizeT. At four
  // bytes each its byte size no longer fits in a JexSizeT; the request has to fail instead of
  // going through with a wrapped size.
  EXPECT_FALSE(JexVector4Reserve(reinterpret_cast<JexVector<uint32_t>*>(&bytes), (JexSizeT)-1 / 2));
  JexVectorUint8Destruct(&bytes);
  EXPECT_EQ(fa.Problems(), "");
  EXPECT_EQ(small.BadFrees(), "");
}

TEST(Vector, ResizeGrowsToNewPlusOldSize) {
  JexTestFailingAllocator fa;
  StringVector x = Make({"a", "b", "c"}, fa);
  // Make already left capacity 4 after three additions, so this request changes nothing and the
  // next growth starts from size 3 and capacity 4.
  ASSERT_TRUE(JexVectorStringReserve(&x, 3));
  ASSERT_TRUE(JexVectorStringResize(&x, 3, nullptr));  // no growth: the value is not read
  JexString fill = Str("fill", fa);
  ASSERT_TRUE(JexVectorStringResize(&x, 5, &fill));
  // Growing from size 3 to 5 gives 5 + 3 = 8.
  EXPECT_EQ(JexVectorGetCapacity(&x), 8u);
  EXPECT_EQ(Contents(&x), (std::vector<std::string>{"a", "b", "c", "fill", "fill"}));
  EXPECT_NE(x.begin[3].text, fill.text);  // copies, not the fill's storage
  // The fill value may be an element of the vector itself.
  ASSERT_TRUE(JexVectorStringResize(&x, 9, &x.begin[0]));
  // Going from 5 to 9 elements exceeds capacity 8, so the block is replaced while the fill value
  // still lies in the old one. The value has to be read before the old element is released.
  EXPECT_EQ(Contents(&x),
            (std::vector<std::string>{"a", "b", "c", "fill", "fill", "a", "a", "a", "a"}));
  // Shrinking destroys the tail; the surviving elements keep their order.
  ASSERT_TRUE(JexVectorStringResize(&x, 2, &fill));
  EXPECT_EQ(Contents(&x), (std::vector<std::string>{"a", "b"}));
  JexStringDestruct(&fill);
  JexVectorStringDestruct(&x);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Vector, GrowthCopiesOwningElements) {
  JexTestFailingAllocator fa;
  StringVector x = Make({"first element", "second element"}, fa);
  // Two elements fill the block, so the next addition has to reallocate.
  ASSERT_EQ(JexVectorGetCapacity(&x), 2u);
  // These addresses serve only for comparison later. After the growth the strings they belonged to
  // are released, so they must not be read.
  const char* before[2] = {x.begin[0].text, x.begin[1].text};
  JexSizeT allocations = fa.Allocations();
  ASSERT_TRUE(JexVectorStringAddCStr(&x, "third element", false));
  // New block, two copied strings, the new one.
  EXPECT_EQ(fa.Allocations() - allocations, 4u);
  // New addresses show that the strings were duplicated and not taken over as bytes, in contrast
  // to the relocatable elements tested further down.
  EXPECT_NE(x.begin[0].text, before[0]);
  EXPECT_NE(x.begin[1].text, before[1]);
  EXPECT_EQ(Contents(&x),
            (std::vector<std::string>{"first element", "second element", "third element"}));
  JexVectorStringDestruct(&x);
  EXPECT_EQ(fa.Problems(), "");
}

// Each operation on a string vector, run with the n-th allocation failing:
// a failing operation leaves the vector as it was and leaks nothing.
TEST(Vector, CopyFailureLeavesVectorUnchanged) {
  using Op = bool (*)(StringVector * x, const JexString* s);
  // The operations are captureless lambdas, which convert to plain function pointers; whatever
  // they need must arrive as a parameter or be static.
  struct Case {
    const char* name;
    Op op;
  } cases[] = {
      {"PushBack on a full vector",
       [](StringVector* x, const JexString* s) { return JexVectorStringPushBack(x, s); }},
      {"Insert at the front of a full vector",
       [](StringVector* x, const JexString*) {
         // The source is an element of the vector being grown, so it must stay readable until its
         // copy exists.
         return JexVectorStringInsert(x, x->begin, &x->begin[2]) != nullptr;
       }},
      {"InsertRange of itself",
       [](StringVector* x, const JexString*) {
         // The insertion point lies inside the source range, and doubling four elements to eight
         // forces a new block. The source must therefore be read from the old, still intact
         // layout.
         return JexVectorStringInsertRange(x, x->begin + 1, x->begin, x->end);
       }},
      {"Reserve", [](StringVector* x, const JexString*) { return JexVectorStringReserve(x, 10); }},
      {"Resize with copies",
       [](StringVector* x, const JexString*) { return JexVectorStringResize(x, 7, &x->begin[1]); }},
      {"Swap with another allocator",
       [](StringVector* x, const JexString*) {
         // Copied strings keep their source's allocator, so this one
         // outlives the vectors.
         static JexTestFailingAllocator other;
         StringVector y = Make({"other one", "other two"}, other);
         // With different allocators the blocks can't simply be exchanged, so the swap has to
         // allocate and may fail. Failures are armed only on the allocator of x; y is destructed
         // below whichever way the swap ends.
         bool ok = JexVectorStringSwap(x, &y);
         JexVectorStringDestruct(&y);
         return ok;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Raises the failing allocation by one per round and stops at the first round in which no
    // failure was hit. A push on this full vector needs a block, four copied strings and the new
    // one, so rounds 1 to 6 fail and round 7 succeeds.
    for (JexSizeT n = 1;; ++n) {
      JexTestFailingAllocator fa;
      StringVector x = Make({"zero element", "one element", "two element", "three element"}, fa);
      // The four elements must fill the block exactly; with spare room the operations would skip
      // the reallocation that this test is about.
      ASSERT_EQ(JexVectorGetCapacity(&x), 4u);
      JexString* begin = x.begin;
      std::vector<std::string> before = Contents(&x);
      JexString s = Str("pushed", fa);
      // Armed only after x and s are built, so the failure falls within the operation and not in
      // the setup.
      fa.FailAt(n);
      bool ok = c.op(&x, &s);
      // Read before failures are switched off again, as the result decides which checks apply and
      // whether the loop goes on.
      bool failed = fa.FailureHit();
      fa.NeverFail();
      if (failed) {
        EXPECT_FALSE(ok) << "failure point " << n;
        // Unchanged means the same block as well as the same contents, so pointers into the vector
        // stay valid after a failed operation.
        EXPECT_EQ(x.begin, begin);
        EXPECT_EQ(JexVectorGetCapacity(&x), 4u);
        EXPECT_EQ(Contents(&x), before);
      } else {
        EXPECT_TRUE(ok);
      }
      JexStringDestruct(&s);
      JexVectorStringDestruct(&x);
      EXPECT_EQ(fa.Problems(), "") << "failure point " << n;
      if (!failed) break;
    }
  }
}

TEST(Vector, ConstructorsAndAssignUndoOnFailure) {
  // y has its own allocator, so building it isn't exposed to the forced failures. It also has to
  // outlive the vectors filled from y, because copied strings keep their source's allocator.
  JexTestFailingAllocator source;
  StringVector y = Make({"alpha", "beta", "gamma"}, source);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    StringVector x;
    // A failed constructor has already undone its work, so x must not be destructed on this path.
    // Returning false reports the failure to the helper.
    if (JexVectorStringConstructN(&x, 3, &y.begin[1], a) == nullptr) return false;
    EXPECT_EQ(Contents(&x), (std::vector<std::string>{"beta", "beta", "beta"}));
    JexVectorStringDestruct(&x);
    return true;
  });
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    StringVector x;
    JexVectorStringConstructDefault(&x, a);
    // A failed addition leaves x as default construction made it, without a block, so there is
    // nothing to destruct here.
    if (!JexVectorStringAddCStr(&x, "one", false)) return false;
    bool ok = JexVectorStringAssign(&x, &y) != nullptr;
    if (ok) {
      EXPECT_EQ(Contents(&x), Contents(&y));
    }
    // Runs after a failed assignment too: x must still be a valid vector that can be released.
    JexVectorStringDestruct(&x);
    return ok;
  });
  JexVectorStringDestruct(&y);
  EXPECT_EQ(source.Problems(), "");
}

TEST(Vector, AssignThatCannotGrowKeepsTheOldContents) {
  JexTestFailingAllocator source;
  StringVector y = Make({"alpha", "beta", "gamma"}, source);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    StringVector x;
    JexVectorStringConstructDefault(&x, a);
    if (!JexVectorStringAddCStr(&x, "one", false)) return false;
    bool ok = JexVectorStringAssign(&x, &y) != nullptr;
    // One addition gave x capacity 2, so taking over three elements needs a larger block. If that
    // can't be had, the old element must still be there, which means nothing may be destroyed
    // before the new block is obtained.
    EXPECT_EQ(Contents(&x), ok ? Contents(&y) : std::vector<std::string>{"one"});
    JexVectorStringDestruct(&x);
    return ok;
  });
  JexVectorStringDestruct(&y);
  EXPECT_EQ(source.Problems(), "");
}

TEST(Vector, AssignReusesStorageWhenItFits) {
  JexTestFailingAllocator fa;
  StringVector x = Make({"a", "b", "c", "d"}, fa);
  StringVector shorter = Make({"x", "y"}, fa);
  StringVector longer = Make({"1", "2", "3", "4", "5", "6"}, fa);
  JexString* storage = x.begin;
  ASSERT_EQ(JexVectorStringAssign(&x, &shorter), &x);
  // Two elements fit into the capacity of 4, so the existing block is kept.
  EXPECT_EQ(x.begin, storage);
  EXPECT_EQ(Contents(&x), Contents(&shorter));
  // Self-assignment must return normally and not destroy the elements it is about to copy.
  ASSERT_EQ(JexVectorStringAssign(&x, &x), &x);
  ASSERT_EQ(JexVectorStringAssign(&x, &longer), &x);
  // Assign allocates for the source's size, 6, although the source itself grew to capacity 8 by
  // additions.
  EXPECT_EQ(JexVectorGetCapacity(&x), 6u);
  EXPECT_EQ(Contents(&x), Contents(&longer));
  EXPECT_TRUE(JexVectorStringEqual(&x, &longer));
  EXPECT_FALSE(JexVectorStringEqual(&x, &shorter));
  for (StringVector* v : {&x, &shorter, &longer}) JexVectorStringDestruct(v);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Vector, Swap) {
  JexTestFailingAllocator fa, other;
  StringVector a = Make({"a1", "a2"}, fa);
  StringVector b = Make({"b1"}, fa);
  // Remembers which block belonged to a, to tell an exchange of fields from a copy.
  JexString* aStorage = a.begin;
  ASSERT_TRUE(JexVectorStringSwap(&a, &b));
  EXPECT_EQ(b.begin, aStorage);  // same allocator: the fields are exchanged
  EXPECT_EQ(Contents(&a), (std::vector<std::string>{"b1"}));
  StringVector c = Make({"c1", "c2", "c3"}, other);
  // Here the allocators differ, so the elements are copied across and both vectors stay with their
  // own allocator. Each block is then still freed by the allocator that supplied it.
  ASSERT_TRUE(JexVectorStringSwap(&a, &c));
  EXPECT_EQ(a.allocator, fa.Get());
  EXPECT_EQ(c.allocator, other.Get());
  EXPECT_EQ(Contents(&a), (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_EQ(Contents(&c), (std::vector<std::string>{"b1"}));
  StringVector e1, e2;
  JexVectorStringConstructDefault(&e1, fa);
  JexVectorStringConstructDefault(&e2, other);
  // Two vectors without blocks must also swap successfully, again without exchanging their
  // allocators.
  EXPECT_TRUE(JexVectorStringSwap(&e1, &e2));
  EXPECT_EQ(e1.allocator, fa.Get());
  for (StringVector* v : {&a, &b, &c, &e1, &e2}) JexVectorStringDestruct(v);
  EXPECT_EQ(fa.Problems(), "");
  EXPECT_EQ(other.Problems(), "");
}

TEST(Vector, StringOperations) {
  JexTestFailingAllocator fa;
  StringVector x = Make({}, fa);
  // The last argument asks for unique entries: a text already present is skipped, and the call
  // still returns true. The third addition therefore leaves just "one" and "two".
  EXPECT_TRUE(JexVectorStringAddCStr(&x, "one", true));
  EXPECT_TRUE(JexVectorStringAddCStr(&x, "two", true));
  EXPECT_TRUE(JexVectorStringAddCStr(&x, "one", true));
  EXPECT_EQ(Contents(&x), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(JexVectorStringAddCStr(&x, "one", false));
  JexString two = Str("two", fa);
  EXPECT_TRUE(JexVectorStringAdd(&x, &two, true));
  // Append has no uniqueness check, so "two" goes in again although the preceding Add skipped it.
  EXPECT_TRUE(JexVectorStringAppend(&x, &two));
  EXPECT_EQ(Contents(&x), (std::vector<std::string>{"one", "two", "one", "two"}));
  EXPECT_TRUE(JexVectorStringContainsCStr(&x, "two"));
  EXPECT_FALSE(JexVectorStringContainsCStr(&x, "Two"));
  // Removes the first match only: from one, two, one, two the element at index 1 goes and the last
  // "two" stays.
  EXPECT_TRUE(JexVectorStringRemove(&x, &two));
  EXPECT_EQ(Contents(&x), (std::vector<std::string>{"one", "one", "two"}));
  // Erasing shifts the elements, which changes what the argument refers to. The match must be
  // settled before the shift, and one call may remove just one element.
  EXPECT_TRUE(JexVectorStringRemove(&x, &x.begin[0]));  // an element of the vector itself
  EXPECT_EQ(Contents(&x), (std::vector<std::string>{"one", "two"}));
  JexString three = Str("three", fa);
  // A text that isn't found is reported as false, which here is no allocation failure.
  EXPECT_FALSE(JexVectorStringRemove(&x, &three));
  JexStringDestruct(&two);
  JexStringDestruct(&three);
  JexVectorStringDestruct(&x);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Vector, StringPairInsertEraseAssign) {
  JexTestFailingAllocator fa;
  JexVector<JexStringPair> x, y;
  JexVectorStringPairConstructDefault(&x, fa);
  // The pair is raw storage until both members are constructed, and the two are destructed
  // separately at the end.
  JexStringPair p;
  JexStringConstructCStr(&p.first, "name", fa);
  JexStringConstructCStr(&p.second, "value", fa);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(JexVectorStringPairPushBack(&x, &p));
  // Changes only the local pair. The elements pushed earlier own their copies and must still read
  // "name".
  JexStringAssignCStr(&p.first, "front");
  // Three elements leave one free slot in the capacity of 4, so the insertion shifts within the
  // block and x.begin is the same before and after the call.
  ASSERT_EQ(JexVectorStringPairInsert(&x, x.begin, &p), x.begin);
  EXPECT_EQ(JexVectorGetCapacity(&x), 4u);
  EXPECT_STREQ(x.begin[0].first.text, "front");
  EXPECT_STREQ(x.begin[1].first.text, "name");
  ASSERT_EQ(JexVectorStringPairErase(&x, x.begin), x.begin);
  EXPECT_EQ(JexVectorGetSize(&x), 3u);
  EXPECT_STREQ(x.begin[0].first.text, "name");
  JexVectorStringPairConstructDefault(&y, fa);
  ASSERT_NE(JexVectorStringPairAssign(&y, &x), nullptr);
  EXPECT_TRUE(JexVectorStringPairEqual(&x, &y));
  // Altering the second member of the last pair shows two things: y owns its strings separately
  // from x, and the comparison covers both members up to the final element.
  JexStringAssignCStr(&y.begin[2].second, "changed");
  EXPECT_FALSE(JexVectorStringPairEqual(&x, &y));
  JexStringDestruct(&p.first);
  JexStringDestruct(&p.second);
  JexVectorStringPairDestruct(&x);
  JexVectorStringPairDestruct(&y);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Vector, SharedPointerElementsTakeReferences) {
  JexTestFailingAllocator fa;
  // The deleter is a captureless lambda and can only reach a static. Because a static survives a
  // repeated run of the test in one process, it is reset before use.
  static int deleted;
  deleted = 0;
  int object = 5;
  JexSharedPtr p;
  ASSERT_NE(JexSharedVoidPtrConstruct(&p, &object, fa, [](void*, JexAllocator*) { ++deleted; }),
            nullptr);
  JexVector<JexSharedPtr> x;
  JexVectorSharedVoidPtrConstructDefault(&x, fa);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&x, &p));
  // The local handle counts once and the three stored ones once each. Erasing one gives 3, and
  // destructing the vector leaves the local handle alone with 1.
  EXPECT_EQ(p.refCount->useCount, 4);
  JexVectorSharedVoidPtrErase(&x, x.begin);
  EXPECT_EQ(p.refCount->useCount, 3);
  JexVectorSharedVoidPtrDestruct(&x);
  EXPECT_EQ(p.refCount->useCount, 1);
  JexSharedVoidPtrDestruct(&p);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(fa.Problems(), "");
}

// An element whose copies and releases are counted, and whose next copies
// may be made to fail; relocatable, as a handle is.
struct Tracked {
  int value;
};
// Element operations for the vector template. The static counters are shared by the vectors of
// this type, so a test has to reset them after its setup and before the step it measures.
struct TrackedOps : JexElementOpsBase {
  using Type = Tracked;
  // Allows growth to carry existing elements over as bytes, without Copy or Destruct calls.
  static constexpr bool kRelocatable = true;
  // copiesBeforeFailure is the number of copies that still succeed: 0 fails the next one, 3 lets
  // three through and fails the fourth, and -1 never fails.
  static inline int copies = 0, destructs = 0, copiesBeforeFailure = -1;
  static bool Copy(Tracked* to, const Tracked* from) {
    // A refused copy is not counted and writes nothing, so copies equals the number of elements
    // that were really constructed and may need releasing.
    if (copiesBeforeFailure == 0) return false;
    if (copiesBeforeFailure > 0) --copiesBeforeFailure;
    ++copies;
    to->value = from->value;
    return true;
  }
  // Assigning over an existing element is neither counted nor made to fail, so the totals reflect
  // constructions only.
  static bool Assign(Tracked* to, const Tracked* from) {
    to->value = from->value;
    return true;
  }
  static void Destruct(Tracked*) { ++destructs; }
};
using TrackedVector = jexcontainers::Vector<TrackedOps>;

std::vector<int> Values(const JexVector<Tracked>* x) {
  std::vector<int> out;
  for (const Tracked* p = x->begin; p != x->end; ++p) out.push_back(p->value);
  return out;
}

// Growth moves the elements of a relocatable type as their bytes: only the
// new elements are copied and nothing is released, the source may lie in
// the vector itself, and a failed copy of a new element leaves the vector
// as it was.
TEST(Vector, GrowthMovesRelocatableElements) {
  using Op = bool (*)(JexVector<Tracked> * x, const Tracked* t);
  // The vector starts as 0, 1, 2, 3 in a full block, and after is what a successful operation
  // leaves. Inserting the whole vector behind its first element, for example, gives 0, then 0 to
  // 3, then the remaining 1, 2, 3.
  struct Case {
    const char* name;
    Op op;
    int copies;  // the new elements
    std::vector<int> after;
  } cases[] = {
      {"PushBack on a full vector",
       [](JexVector<Tracked>* x, const Tracked* t) { return TrackedVector::PushBack(x, t); }, 1,
       {0, 1, 2, 3, 9}},
      {"PushBack of its own element",
       [](JexVector<Tracked>* x, const Tracked*) { return TrackedVector::PushBack(x, &x->begin[1]); },
       1, {0, 1, 2, 3, 1}},
      {"Insert at the front of a full vector",
       [](JexVector<Tracked>* x, const Tracked*) {
         return TrackedVector::Insert(x, x->begin, &x->begin[2]) != nullptr;
       },
       1, {2, 0, 1, 2, 3}},
      {"InsertRange of itself",
       [](JexVector<Tracked>* x, const Tracked*) {
         return TrackedVector::InsertRange(x, x->begin + 1, x->begin, x->end);
       },
       4, {0, 0, 1, 2, 3, 1, 2, 3}},
      {"Reserve", [](JexVector<Tracked>* x, const Tracked*) { return TrackedVector::Reserve(x, 10); },
       0, {0, 1, 2, 3}},
      {"Resize with copies of its own element",
       [](JexVector<Tracked>* x, const Tracked*) { return TrackedVector::Resize(x, 6, &x->begin[3]); },
       2, {0, 1, 2, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs without a failure, with the first copy failing and with the last one failing. For four
    // new elements the values are -1, 0 and 3; for one, 0 simply comes up twice.
    for (int failAfter : {-1, 0, c.copies - 1}) {
      // Skips failure points the operation can't reach. Reserve copies nothing, so 0 is dropped
      // for it and only the successful run remains.
      if (failAfter >= c.copies) continue;
      SCOPED_TRACE(failAfter);
      JexTestFailingAllocator fa;
      JexVector<Tracked> x;
      TrackedVector::ConstructDefault(&x, fa);
      ASSERT_TRUE(TrackedVector::Reserve(&x, 4));
      for (int i = 0; i < 4; ++i) {
        const Tracked t{i};
        ASSERT_TRUE(TrackedVector::PushBack(&x, &t));
      }
      const Tracked* begin = x.begin;
      const Tracked pushed{9};
      // The pushes of the setup have already counted four copies, so the counters start afresh
      // just before the operation.
      TrackedOps::copies = TrackedOps::destructs = 0;
      TrackedOps::copiesBeforeFailure = failAfter;
      const bool ok = c.op(&x, &pushed);
      TrackedOps::copiesBeforeFailure = -1;
      if (failAfter < 0) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(TrackedOps::copies, c.copies);
        // The old block has to be freed without destructing its elements, since their bytes now
        // live on in the new one.
        EXPECT_EQ(TrackedOps::destructs, 0);
        EXPECT_EQ(Values(&x), c.after);
      } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(x.begin, begin);
        EXPECT_EQ(JexVectorGetCapacity(&x), 4u);
        EXPECT_EQ(Values(&x), (std::vector<int>{0, 1, 2, 3}));
        // The copies made before the failure are released again.
        EXPECT_EQ(TrackedOps::destructs, TrackedOps::copies);
      }
      TrackedVector::Destruct(&x);
      EXPECT_EQ(fa.Problems(), "");
    }
  }
}

// A vector of handles grows without touching their counts, and a handle
// pushed from the vector itself is counted once more.
TEST(Vector, SharedPointerElementsMoveWhenTheVectorGrows) {
  JexTestFailingAllocator fa;
  static int deleted;
  deleted = 0;
  int objects[3] = {};
  JexSharedPtr p[3];
  for (int& o : objects)
    ASSERT_NE(JexSharedVoidPtrConstruct(&p[&o - objects], &o, fa, [](void*, JexAllocator*) { ++deleted; }),
              nullptr);
  JexVector<JexSharedPtr> x;
  JexVectorSharedVoidPtrConstructDefault(&x, fa);
  for (JexSharedPtr& h : p) ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&x, &h));
  ASSERT_EQ(JexVectorGetCapacity(&x), 4u);
  // The fourth element still fits, so this push reads its source from a block that stays in place;
  // the next one has to replace the block holding its source.
  ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&x, &x.begin[0]));
  ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&x, &x.begin[1]));  // grows to 8
  EXPECT_EQ(JexVectorGetCapacity(&x), 8u);
  // One local handle plus the stored ones: objects 0 and 1 are stored twice, giving 3, and object
  // 2 once, giving 2. Counting during the growth would show up as higher numbers.
  const int counts[] = {3, 3, 2};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i].refCount->useCount, counts[i]) << i;
  const int order[] = {0, 1, 2, 0, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(x.begin[i].object, &objects[order[i]]) << i;
  JexVectorSharedVoidPtrDestruct(&x);
  for (JexSharedPtr& h : p) {
    EXPECT_EQ(h.refCount->useCount, 1);
    JexSharedVoidPtrDestruct(&h);
  }
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(fa.Problems(), "");
}

// Random operations on a string vector, checked against std::vector.
TEST(Vector, RandomOperationsMatchStdVector) {
  JexTestFailingAllocator fa;
  // The fixed seed repeats the same sequence of operations, so a failing step can be reproduced.
  std::mt19937 random(1234);
  StringVector x = Make({}, fa);
  std::vector<std::string> model;
  auto text = [&random]() {
    // Lengths run from 2 characters, as in "s7", to 22, as in "s49" followed by nineteen x. The
    // small set of numbers makes equal texts likely.
    std::string t = std::string("s").append(std::to_string(random() % 50));
    return t.append(random() % 20, 'x');
  };
  for (int step = 0; step < 3000; ++step) {
    JexSizeT size = model.size();
    // The position may equal the size, so insertions at the end are covered too.
    JexSizeT pos = size == 0 ? 0 : random() % (size + 1);
    int op = random() % 9;
    std::string t = text();
    JexString s = Str(t.c_str(), fa);
    // Sometimes the value is an element of the vector itself.
    bool self = size > 0 && random() % 3 == 0;
    JexSizeT selfIndex = self ? random() % size : 0;
    const JexString* v = self ? &x.begin[selfIndex] : &s;
    // Copied out before the operation, so the expected value stays fixed even when the element
    // that v points to is moved or overwritten.
    std::string vt = self ? model[selfIndex] : t;
    switch (op) {
      case 0:
        ASSERT_TRUE(JexVectorStringPushBack(&x, v));
        model.push_back(vt);
        break;
      case 1:
      case 2: {
        // The result is stored first and compared afterwards, because the insertion may replace
        // the block and x.begin has to be read after that.
        JexString* at = JexVectorStringInsert(&x, x.begin + pos, v);
        ASSERT_EQ(at, x.begin + pos);
      }
        model.insert(model.begin() + pos, vt);
        break;
      case 3: {
        // Ranges from 0 to 4, so inserting nothing is exercised as well.
        JexSizeT n = random() % 5;
        ASSERT_TRUE(JexVectorStringInsertN(&x, x.begin + pos, n, v));
        model.insert(model.begin() + pos, n, vt);
        break;
      }
      case 4: {
        JexSizeT first = size == 0 ? 0 : random() % size;
        // last lies between first and size: with size 5 and first 3 it is 3, 4 or 5, and 3 gives
        // an empty range. The insertion position may fall inside the range.
        JexSizeT last = first + (size == 0 ? 0 : random() % (size - first + 1));
        // std::vector doesn't accept a range of its own elements for insert, so the model works
        // from a separate copy.
        std::vector<std::string> range(model.begin() + first, model.begin() + last);
        ASSERT_TRUE(JexVectorStringInsertRange(&x, x.begin + pos, x.begin + first, x.begin + last));
        model.insert(model.begin() + pos, range.begin(), range.end());
        break;
      }
      case 5:
        if (size > 0) {
          JexSizeT at = random() % size;
          ASSERT_EQ(JexVectorStringErase(&x, x.begin + at), x.begin + at);
          model.erase(model.begin() + at);
        }
        break;
      case 6: {
        // From 0 to size + 3, which covers shrinking, keeping the size and growing.
        JexSizeT n = random() % (size + 4);
        ASSERT_TRUE(JexVectorStringResize(&x, n, v));
        model.resize(n, vt);
        break;
      }
      case 8:
        if (size > 0) {
          JexSizeT first = random() % size;
          // first == last is possible and must erase nothing.
          JexSizeT last = first + random() % (size - first + 1);
          JexString* result = JexVectorStringEraseRange(&x, x.begin + first, x.begin + last);
          ASSERT_EQ(result, x.begin + (first == last ? last : first));
          model.erase(model.begin() + first, model.begin() + last);
        }
        break;
      case 7:
        // Clearing happens in about one step of ninety, which leaves the vector time to grow
        // between two clearings.
        if (random() % 10 == 0) {
          JexVectorStringClear(&x);
          model.clear();
        }
        break;
    }
    JexStringDestruct(&s);
    // Compared after each step and stopping at the first difference, so the message names the
    // operation that caused it.
    ASSERT_EQ(Contents(&x), model) << "step " << step << " op " << op;
    ASSERT_LE(JexVectorGetSize(&x), JexVectorGetCapacity(&x));
  }
  StringVector copy;
  ASSERT_NE(JexVectorStringConstructCopy(&copy, &x), nullptr);
  EXPECT_TRUE(JexVectorStringEqual(&copy, &x));
  EXPECT_EQ(JexVectorGetCapacity(&copy), JexVectorGetSize(&x));
  JexVectorStringDestruct(&copy);
  JexVectorStringDestruct(&x);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace

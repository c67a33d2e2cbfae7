// Lists and the pointer ring.
#include <gtest/gtest.h>

#include <list>
#include <random>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers.h"
#include "jex/utils/jexstring.h"

namespace {

std::vector<JexVoidPtr> Contents(JexList* l) {
  std::vector<JexVoidPtr> out;
  for (auto* n = JexListBegin<JexVoidPtr>(l); n != JexListEnd<JexVoidPtr>(l); n = JexListNext(n)) {
    out.push_back(n->element);
  }
  return out;
}

JexVoidPtr P(intptr_t i) { return (JexVoidPtr)i; }

TEST(List, RandomOperationsMatchStdList) {
  JexTestFailingAllocator fa;
  std::mt19937 random(11);
  JexList l;
  JexListVoidPtrConstructDefault(&l, fa);
  EXPECT_TRUE(JexListIsEmpty(&l));
  EXPECT_EQ(l.sentinel.next, &l.sentinel);
  std::list<JexVoidPtr> model;
  for (int step = 0; step < 2000; ++step) {
    JexVoidPtr v = P(step);
    switch (random() % 4) {
      case 0:
        ASSERT_TRUE(JexListVoidPtrPushBack(&l, &v));
        model.push_back(v);
        break;
      case 1:
        ASSERT_TRUE(JexListVoidPtrPushFront(&l, &v));
        model.push_front(v);
        break;
      case 2: {
        JexSizeT at = model.empty() ? 0 : random() % (model.size() + 1);
        auto* n = JexListBegin<JexVoidPtr>(&l);
        auto it = model.begin();
        for (JexSizeT i = 0; i < at; ++i, ++it) n = JexListNext(n);
        auto* made = JexListVoidPtrInsert(&l, n, &v);
        ASSERT_NE(made, nullptr);
        ASSERT_EQ(JexListNext(made), n);
        model.insert(it, v);
        break;
      }
      case 3:
        if (!model.empty()) {
          JexSizeT at = random() % model.size();
          auto* n = JexListBegin<JexVoidPtr>(&l);
          auto it = model.begin();
          for (JexSizeT i = 0; i < at; ++i, ++it) n = JexListNext(n);
          auto* next = JexListVoidPtrErase(&l, n);
          it = model.erase(it);
          ASSERT_EQ(next == JexListEnd<JexVoidPtr>(&l), it == model.end());
        }
        break;
    }
    ASSERT_EQ(JexListGetSize(&l), model.size());
  }
  EXPECT_EQ(Contents(&l), std::vector<JexVoidPtr>(model.begin(), model.end()));
  JexListVoidPtrClear(&l);
  EXPECT_TRUE(JexListIsEmpty(&l));
  JexListVoidPtrDestruct(&l);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(List, CopyAssignAndSwap) {
  JexTestFailingAllocator fa, other;
  JexList a, b, empty;
  JexListVoidPtrConstructDefault(&a, fa);
  JexListVoidPtrConstructDefault(&b, other);
  JexListVoidPtrConstructDefault(&empty, other);
  for (intptr_t i = 1; i <= 5; ++i) {
    JexVoidPtr v = P(i);
    JexListVoidPtrPushBack(&a, &v);
  }
  JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
    JexList c;
    JexListVoidPtrConstructDefault(&c, allocator);
    JexVoidPtr v = P(99);
    if (!JexListVoidPtrPushBack(&c, &v)) return false;
    bool ok = JexListVoidPtrAssign(&c, &a) != nullptr;
    EXPECT_EQ(Contents(&c), ok ? Contents(&a) : std::vector<JexVoidPtr>{P(99)});
    JexListVoidPtrDestruct(&c);
    return ok;
  });
  JexList copy;
  ASSERT_NE(JexListVoidPtrConstructCopy(&copy, &a), nullptr);
  EXPECT_EQ(copy.allocator, fa.Get());
  EXPECT_EQ(Contents(&copy), Contents(&a));
  JexListSwap(&copy, &b);
  EXPECT_TRUE(JexListIsEmpty(&copy));
  EXPECT_EQ(copy.allocator, other.Get());
  EXPECT_EQ(b.allocator, fa.Get());
  EXPECT_EQ(Contents(&b), Contents(&a));
  EXPECT_EQ(b.sentinel.prev->next, &b.sentinel);
  JexListSwap(&empty, &copy);
  EXPECT_TRUE(JexListIsEmpty(&empty));
  for (JexList* l : {&a, &b, &copy, &empty}) JexListVoidPtrDestruct(l);
  EXPECT_EQ(fa.Problems(), "");
  EXPECT_EQ(other.Problems(), "");
}

TEST(List, SharedAndWeakReferences) {
  JexTestFailingAllocator fa;
  int object = 1;
  JexSharedPtr p;
  ASSERT_NE(JexSharedVoidPtrConstruct(&p, &object, fa, [](void*, JexAllocator*) {}), nullptr);
  JexList shared, weak;
  JexListSharedVoidPtrConstructDefault(&shared, fa);
  JexListWeakVoidPtrConstructDefault(&weak, fa);
  JexWeakPtr w;
  JexWeakVoidPtrConstructFromShared(&w, &p);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(JexListSharedVoidPtrPushBack(&shared, &p));
    ASSERT_TRUE(JexListWeakVoidPtrPushBack(&weak, &w));
  }
  EXPECT_EQ(p.refCount->useCount, 4);
  JexList copy;
  ASSERT_NE(JexListSharedVoidPtrConstructCopy(&copy, &shared), nullptr);
  EXPECT_EQ(p.refCount->useCount, 7);
  JexListSharedVoidPtrDestruct(&copy);
  JexListSharedVoidPtrDestruct(&shared);
  EXPECT_EQ(p.refCount->useCount, 1);
  JexListWeakVoidPtrErase(&weak, JexListBegin<JexWeakPtr>(&weak));
  JexListWeakVoidPtrClear(&weak);
  JexWeakVoidPtrDestruct(&w);
  JexSharedVoidPtrDestruct(&p);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(PointerDeque, ReserveUnwrapsEntries) {
  JexTestFailingAllocator fa;
  JexPointerDeque d;
  JexPointerDequeConstruct(&d, fa);
  ASSERT_TRUE(JexPointerDequeReserve(&d, 4));
  EXPECT_EQ(d.read, d.storageBegin);
  EXPECT_EQ(d.write, d.storageBegin);
  // Fill, drain and refill so that the entries wrap past the storage end.
  for (intptr_t i = 0; i < 3; ++i) ASSERT_TRUE(JexPointerDequePushBack(&d, P(i)));
  void* out;
  ASSERT_TRUE(JexPointerDequePopFront(&d, &out));
  ASSERT_TRUE(JexPointerDequePopFront(&d, &out));
  EXPECT_EQ(out, P(1));
  ASSERT_TRUE(JexPointerDequePushBack(&d, P(3)));
  ASSERT_TRUE(JexPointerDequePushBack(&d, P(4)));
  ASSERT_LT(d.write, d.read);  // wrapped
  EXPECT_EQ(JexPointerDequeGetSize(&d), 3u);
  EXPECT_FALSE(JexPointerDequeReserve(&d, 3));  // no room for the free slot
  fa.FailAt(1);
  EXPECT_FALSE(JexPointerDequeReserve(&d, 10));
  EXPECT_EQ(JexPointerDequeGetSize(&d), 3u);
  fa.NeverFail();
  ASSERT_TRUE(JexPointerDequeReserve(&d, 10));
  EXPECT_EQ(d.read, d.storageBegin);
  EXPECT_EQ(d.write, d.storageBegin + 3);
  EXPECT_EQ(d.storageEnd, d.storageBegin + 10);
  EXPECT_EQ(d.storageBegin[0], P(2));
  EXPECT_EQ(d.storageBegin[1], P(3));
  EXPECT_EQ(d.storageBegin[2], P(4));
  for (intptr_t i = 5; i < 40; ++i) ASSERT_TRUE(JexPointerDequePushBack(&d, P(i)));
  for (intptr_t i = 2; i < 40; ++i) {
    ASSERT_TRUE(JexPointerDequePopFront(&d, &out));
    ASSERT_EQ(out, P(i));
  }
  EXPECT_FALSE(JexPointerDequePopFront(&d, &out));
  JexPointerDequeDestruct(&d);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace

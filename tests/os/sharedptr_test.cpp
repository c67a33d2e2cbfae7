/*
 * Checks strong, weak and token-holding shared pointers and a reference count embedded in its
 * object, with an allocator that tracks its blocks and can be told to fail. A typical test
 * allocates an object, hands it to a pointer, copies or promotes that pointer, and compares the
 * counts read straight from the count block. The pointers are plain records without destructors of
 * their own, so tests construct and destruct them by explicit calls. The allocator's report is
 * read after the last release, so that a leaked block shows up in it. Two tests let threads race
 * on one object to see that its deleter runs once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexsharedptr.h"

namespace sharedptr_test {

namespace {

// An object that counts its deletions and frees itself through the allocator.
struct Counted {
  // Points outside the object, so deletions can still be counted when the object is gone.
  std::atomic<int>* deletions;
  int value;
};

void DeleteCounted(void* object, JexAllocator* allocator) {
  Counted* c = static_cast<Counted*>(object);
  // Must come before the deallocation, because the pointer to the counter lives in the block being
  // freed.
  c->deletions->fetch_add(1);
  JexAllocatorDeallocate(allocator, c, sizeof(Counted));
}

// Returns null if the allocation fails. The object belongs to the caller until a shared pointer
// has been constructed over it successfully.
Counted* NewCounted(JexAllocator* a, std::atomic<int>* deletions, int value) {
  Counted* c = static_cast<Counted*>(JexAllocatorAllocate(a, sizeof(Counted)));
  if (c != nullptr) {
    c->deletions = deletions;
    c->value = value;
  }
  return c;
}

}  // namespace

TEST(SharedPtr, ConstructCopyAndReleaseRunDeleterOnce) {
  JexTestFailingAllocator fa;
  std::atomic<int> deletions{0};
  Counted* c = NewCounted(fa, &deletions, 7);
  JexSharedPtr a, b, d;
  ASSERT_EQ(JexSharedPtrConstruct(&a, c, fa, DeleteCounted), &a);
  EXPECT_EQ(a.refCount->useCount, 1);
  // There is no weak pointer yet: the strong references together hold one weak count, which keeps
  // the count block in place until the last of them is gone.
  EXPECT_EQ(a.refCount->weakCount, 1);
  EXPECT_EQ(fa.BlockSize(a.refCount), 8u);
  JexSharedPtrConstructCopy(&b, &a);
  JexSharedPtrConstructDefault(&d);
  // Assigning to an empty pointer releases nothing and adds a reference: 1 from the construction,
  // 2 with b, 3 with d.
  JexSharedPtrAssign(&d, &b);
  EXPECT_EQ(a.refCount->useCount, 3);
  EXPECT_EQ(static_cast<Counted*>(JexSharedPtrGet(&d))->value, 7);
  JexSharedPtrDestruct(&a);
  JexSharedPtrDestruct(&b);
  EXPECT_EQ(deletions.load(), 0);
  JexSharedVoidPtrRelease(&d);
  EXPECT_EQ(deletions.load(), 1);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(SharedPtr, NullPointersReleaseAsNothing) {
  JexSharedPtr s;
  JexWeakPtr w;
  JexSharedPtrConstructDefault(&s);
  JexWeakPtrConstructDefault(&w);
  EXPECT_TRUE(JexSharedPtrIsNull(&s));
  JexSharedPtr copy;
  JexSharedPtrConstructCopy(&copy, &s);
  EXPECT_TRUE(JexSharedPtrIsNull(&copy));
  JexSharedPtrDestruct(&s);
  JexSharedVoidPtrDestruct(&copy);
  JexWeakPtrDestruct(&w);
  JexSharedPtr promoted;
  // With nothing to promote, the call returns null and still writes its target. `promoted` was not
  // initialised before, so the next check reads what this call stored.
  EXPECT_EQ(JexSharedPtrConstructFromWeakPtr(&promoted, &w), nullptr);
  EXPECT_TRUE(JexSharedPtrIsNull(&promoted));
}

TEST(SharedPtr, FailedCountBlockLeavesTheObjectToTheCaller) {
  JexTestFailingAllocator fa;
  std::atomic<int> deletions{0};
  Counted* c = NewCounted(fa, &deletions, 1);
  // Set after the object has been allocated, so the request that fails is the one for the count
  // block.
  fa.FailAt(1);
  JexSharedPtr p;
  // Filled with non-zero bytes so that a field the failing constructor left unwritten would not
  // pass for null below.
  memset(&p, 0xA5, sizeof p);
  EXPECT_EQ(JexSharedPtrConstruct(&p, c, fa, DeleteCounted), nullptr);
  // The pointer is left empty: assigning and destroying it are no-ops.
  EXPECT_TRUE(JexSharedPtrIsNull(&p));
  EXPECT_EQ(p.refCount, nullptr);
  EXPECT_EQ(p.allocator, nullptr);
  JexSharedPtr held;
  JexSharedPtrConstructDefault(&held);
  JexSharedPtrAssign(&held, &p);
  JexSharedPtrDestruct(&held);
  JexSharedPtrDestruct(&p);
  EXPECT_EQ(deletions.load(), 0);
  EXPECT_EQ(c->value, 1);
  // The failed constructor did not take the object over, so it is freed by hand, without the
  // deleter.
  JexAllocatorDeallocate(fa, c, sizeof(Counted));
  EXPECT_EQ(fa.Problems(), "");
}

// An object with its count block in one allocation, deleted by the same
// deleter as a separately allocated one (which gives the object back through
// the allocator it is handed, and frees a block of its own through it).
struct Holding {
  Counted counted;
  void* extra;
};

void DeleteHolding(void* object, JexAllocator* allocator) {
  Holding* h = static_cast<Holding*>(object);
  h->counted.deletions->fetch_add(1);
  // The extra block goes first, since its address is stored in the object. The size must match the
  // 24 bytes requested in the test.
  JexAllocatorDeallocate(allocator, h->extra, 24);
  JexAllocatorDeallocate(allocator, h, sizeof(Holding));
}

TEST(SharedPtr, InlineObjectGoesWithItsLastWeakReference) {
  JexTestFailingAllocator fa;
  std::atomic<int> deletions{0};
  auto* h = static_cast<Holding*>(JexSharedPtrAllocateInline(fa, sizeof(Holding)));
  ASSERT_NE(h, nullptr);
  // The counts share the block with the object but must not spoil its 16-byte alignment.
  EXPECT_EQ((uintptr_t)h % 16, 0u);
  h->counted = Counted{&deletions, 5};
  h->extra = JexAllocatorAllocate(fa, 24);
  JexSharedPtr a, b;
  // Takes no allocator: the pointer finds the one given to JexSharedPtrAllocateInline, as the next
  // check shows.
  ASSERT_EQ(JexSharedPtrConstructInline(&a, h, DeleteHolding), &a);
  EXPECT_EQ(a.allocator, (JexAllocator*)fa);
  EXPECT_EQ(a.refCount->useCount, 1);
  EXPECT_EQ(fa.OutstandingBlocks(), 2u);  // the object with its counts, and its own block
  JexSharedPtrConstructCopy(&b, &a);
  JexWeakPtr w;
  JexWeakPtrConstructFromShared(&w, &a);
  JexSharedPtrDestruct(&a);
  JexSharedPtrDestruct(&b);
  // The deleter has run and has passed the object to the allocator it was handed. For an inline
  // object that must not free the block yet, because the weak count is still in it.
  EXPECT_EQ(deletions.load(), 1);
  // The object's own block was freed; the one with the counts stays while
  // the weak reference holds them.
  EXPECT_EQ(fa.OutstandingBlocks(), 1u);
  JexSharedPtr promoted;
  // The object's memory is still allocated, but the use count is 0, so promotion has to fail.
  EXPECT_EQ(JexSharedPtrConstructFromWeakPtr(&promoted, &w), nullptr);
  JexWeakPtrDestruct(&w);
  EXPECT_EQ(fa.OutstandingBlocks(), 0u);
  EXPECT_EQ(deletions.load(), 1);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(SharedPtr, InlineObjectNeverConstructedGoesBackWhole) {
  JexTestFailingAllocator fa;
  fa.FailAt(1);
  EXPECT_EQ(JexSharedPtrAllocateInline(fa, sizeof(Holding)), nullptr);
  fa.NeverFail();
  fa.SetMaximumSize(64);
  EXPECT_EQ(JexSharedPtrAllocateInline(fa, 64), nullptr);  // with its counts over the limit
  // Lifts the limit so that the next request is refused for its size sum and not for the maximum.
  fa.SetMaximumSize(~(JexSizeT)0);
  // Adding room for the counts would overflow. With 16 extra bytes, for instance, the sum wraps
  // round to 7, and a tiny block would be handed out for a huge object.
  EXPECT_EQ(JexSharedPtrAllocateInline(fa, ~(JexSizeT)0 - 8), nullptr);
  void* object = JexSharedPtrAllocateInline(fa, 40);
  ASSERT_NE(object, nullptr);
  // The way back for an inline object that was not handed to a pointer: its block is freed whole
  // and no deleter is involved. Null is accepted and does nothing.
  JexSharedPtrFreeInline(object);
  JexSharedPtrFreeInline(nullptr);
  EXPECT_EQ(fa.OutstandingBlocks(), 0u);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(SharedPtr, AssignToACopyOfItselfKeepsTheCounts) {
  JexTestFailingAllocator fa;
  std::atomic<int> deletions{0};
  JexSharedPtr a, b;
  ASSERT_TRUE(JexSharedPtrConstruct(&a, NewCounted(fa, &deletions, 1), fa, DeleteCounted));
  JexSharedPtrConstructCopy(&b, &a);
  // Both records already share one count block, so the reference added and the one dropped cancel
  // out and the use count stays 2. The same goes for a pointer assigned to itself.
  JexSharedPtrAssign(&b, &a);
  JexSharedPtrAssign(&a, &a);
  EXPECT_EQ(a.refCount->useCount, 2);
  EXPECT_EQ(a.refCount->weakCount, 1);
  JexWeakPtr w1, w2;
  JexWeakPtrConstructFromShared(&w1, &a);
  JexWeakPtrConstructCopy(&w2, &w1);
  JexWeakPtrAssign(&w2, &w1);
  // One for the strong references together and one each for w1 and w2.
  EXPECT_EQ(a.refCount->weakCount, 3);
  JexWeakPtrDestruct(&w1);
  JexWeakPtrDestruct(&w2);
  JexSharedPtrDestruct(&a);
  JexSharedPtrDestruct(&b);
  EXPECT_EQ(deletions.load(), 1);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(SharedPtr, AssignReleasesTheOldObject) {
  JexTestFailingAllocator fa;
  std::atomic<int> first{0}, second{0};
  JexSharedPtr a, b;
  ASSERT_TRUE(JexSharedPtrConstruct(&a, NewCounted(fa, &first, 1), fa, DeleteCounted));
  ASSERT_TRUE(JexSharedPtrConstruct(&b, NewCounted(fa, &second, 2), fa, DeleteCounted));
  // Drops the only reference to a's old object, which is deleted during the assignment. Afterwards
  // a and b share the second object, so it takes both destructs to delete it.
  JexSharedVoidPtrAssign(&a, &b);
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(static_cast<Counted*>(JexSharedPtrGet(&a))->value, 2);
  JexSharedPtrDestruct(&a);
  JexSharedPtrDestruct(&b);
  EXPECT_EQ(second.load(), 1);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(SharedPtr, WeakPromotionFailsAfterTheLastStrongRelease) {
  JexTestFailingAllocator fa;
  std::atomic<int> deletions{0};
  JexSharedPtr s, promoted;
  ASSERT_TRUE(JexSharedPtrConstruct(&s, NewCounted(fa, &deletions, 3), fa, DeleteCounted));
  JexWeakVoidPtr w;
  JexWeakVoidPtrConstructFromShared(&w, &s);
  ASSERT_EQ(JexSharedPtrConstructFromWeakPtr(&promoted, &w), &promoted);
  EXPECT_EQ(static_cast<Counted*>(JexSharedPtrGet(&promoted))->value, 3);
  JexSharedPtrDestruct(&promoted);
  // Remembered here because the block is examined after s has been destructed.
  JexSharedPtrRefCount* block = s.refCount;
  JexSharedPtrDestruct(&s);
  EXPECT_EQ(deletions.load(), 1);
  // The count block outlives the object while the weak pointer holds it.
  EXPECT_EQ(fa.BlockSize(block), 8u);
  EXPECT_EQ(block->useCount, 0);
  // The strong references have given up their shared weak count; what remains is w's own.
  EXPECT_EQ(block->weakCount, 1);
  EXPECT_EQ(JexSharedVoidPtrConstructFromWeakPtr(&promoted, &w), nullptr);
  EXPECT_TRUE(JexSharedPtrIsNull(&promoted));
  // Nothing of the gone object is left where a caller looks for it.
  EXPECT_EQ(JexSharedVoidPtrGet(&promoted), nullptr);
  // A failed promotion must leave the count at 0. Raising it even for a moment could let another
  // thread revive a deleted object.
  EXPECT_EQ(block->useCount, 0);
  JexWeakVoidPtrDestruct(&w);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(SharedPtr, SwapExchangesFourWords) {
  JexTestFailingAllocator fa;
  std::atomic<int> deletions{0};
  JexSharedPtr a, b;
  ASSERT_TRUE(JexSharedPtrConstruct(&a, NewCounted(fa, &deletions, 1), fa, DeleteCounted));
  JexSharedPtrConstructDefault(&b);
  // Ownership moves without touching the counts. Afterwards a is empty, so the release of b alone
  // deletes the object.
  EXPECT_TRUE(JexSharedPtrSwap(&a, &b));
  EXPECT_TRUE(JexSharedPtrIsNull(&a));
  EXPECT_EQ(static_cast<Counted*>(JexSharedPtrGet(&b))->value, 1);
  JexSharedPtrDestructThunk(&b);
  EXPECT_EQ(deletions.load(), 1);
  EXPECT_EQ(fa.Problems(), "");
}

// Copies, releases and weak promotions race on distinct pointer records of
// one object; the deleter must run exactly once and the count block must be
// freed exactly once (the sanitizers and the allocator check both).
TEST(SharedPtr, ConcurrentCopyReleaseAndPromotion) {
  for (int round = 0; round < 20; ++round) {
    JexTestFailingAllocator fa;
    std::atomic<int> deletions{0};
    JexSharedPtr root;
    ASSERT_TRUE(JexSharedPtrConstruct(&root, NewCounted(fa, &deletions, 5), fa, DeleteCounted));
    const int threads = 6;
    // One strong and one weak record for each thread. The records are not shared between threads;
    // what they race on is the common count block.
    std::vector<JexSharedPtr> seeds(threads);
    std::vector<JexWeakPtr> weaks(threads);
    for (int i = 0; i < threads; ++i) {
      JexSharedPtrConstructCopy(&seeds[i], &root);
      JexWeakPtrConstructFromShared(&weaks[i], &root);
    }
    // Given up before the threads start, so the last strong release happens in one of them.
    JexSharedPtrDestruct(&root);
    std::atomic<int> promotedAfterDeath{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
      workers.emplace_back([&, i] {
        for (int k = 0; k < 500; ++k) {
          JexSharedPtr copy;
          JexSharedPtrConstructCopy(&copy, &seeds[i]);
          JexSharedPtr promoted;
          if (JexSharedPtrConstructFromWeakPtr(&promoted, &weaks[i]) != nullptr) {
            // The promoted reference keeps the object alive, so its value must be intact. Memory
            // already given back could hold something else.
            if (static_cast<Counted*>(JexSharedPtrGet(&promoted))->value != 5)
              promotedAfterDeath.fetch_add(1);
            JexSharedPtrDestruct(&promoted);
          }
          JexSharedPtrDestruct(&copy);
        }
        JexSharedPtrDestruct(&seeds[i]);
        // Once this thread's strong reference is gone others may still be
        // running; promotion either succeeds on a live object or fails.
        for (int k = 0; k < 200; ++k) {
          JexSharedPtr promoted;
          if (JexSharedPtrConstructFromWeakPtr(&promoted, &weaks[i]) != nullptr) {
            // Read while the promoted reference is held: as long as it exists the deleter must not
            // have run.
            if (deletions.load() != 0) promotedAfterDeath.fetch_add(1);
            JexSharedPtrDestruct(&promoted);
          }
        }
        JexWeakPtrDestruct(&weaks[i]);
      });
    }
    for (auto& t : workers) t.join();
    EXPECT_EQ(deletions.load(), 1);
    EXPECT_EQ(promotedAfterDeath.load(), 0);
    EXPECT_EQ(fa.Problems(), "");
  }
}

TEST(TokenSharedPtr, EveryHolderOwnsAToken) {
  JexTestFailingAllocator fa;
  std::atomic<int> deletions{0};
  JexTokenSharedPtr a, b;
  ASSERT_TRUE(JexTokenSharedPtrConstruct(&a, NewCounted(fa, &deletions, 9), fa, DeleteCounted));
  // The token is a one-byte block of its own for the holder, so a copy needs an allocation and can
  // fail.
  EXPECT_EQ(fa.BlockSize(a.token), 1u);
  ASSERT_EQ(JexTokenSharedPtrConstructCopy(&b, &a), &b);
  EXPECT_NE(a.token, b.token);
  EXPECT_EQ(a.refCount->useCount, 2);
  // A copy whose token cannot be had fails without raising the use count.
  JexTokenSharedPtr c;
  fa.FailAt(1);
  EXPECT_EQ(JexTokenSharedPtrConstructCopy(&c, &a), nullptr);
  EXPECT_EQ(c.refCount, nullptr);
  EXPECT_EQ(a.refCount->useCount, 2);
  fa.NeverFail();
  JexTokenWeakPtr w;
  JexTokenWeakPtrConstructFromShared(&w, &a);
  JexTokenSharedPtr promoted;
  // The object is alive here, so the promotion fails for want of a token alone and must leave the
  // counts as they were: the next success brings the use count to exactly 3.
  fa.FailAt(1);
  EXPECT_EQ(JexTokenSharedPtrConstructFromWeakPtr(&promoted, &w), nullptr);
  fa.NeverFail();
  ASSERT_EQ(JexTokenSharedPtrConstructFromWeakPtr(&promoted, &w), &promoted);
  EXPECT_EQ(a.refCount->useCount, 3);
  JexTokenSharedPtrDestruct(&promoted);
  JexTokenSharedPtrDestruct(&a);
  JexTokenSharedPtrDestruct(&b);
  EXPECT_EQ(deletions.load(), 1);
  // Promotion of a dead object frees the token it allocated.
  EXPECT_EQ(JexTokenSharedPtrConstructFromWeakPtr(&promoted, &w), nullptr);
  JexTokenWeakPtrDestruct(&w);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(TokenSharedPtr, ConstructUndoesItsCountBlock) {
  std::atomic<int> deletions{0};
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexTokenSharedPtr p;
    int object = 0;
    // Both the count block and the token are allocated here. If the second request fails, the
    // first block has to be given back. The object is on the stack and has no deleter, so a
    // release frees just those two.
    if (!JexTokenSharedPtrConstruct(&p, &object, a, nullptr)) return false;
    JexTokenSharedPtrDestruct(&p);
    return true;
  });
  EXPECT_EQ(deletions.load(), 0);
}

namespace {
struct SelfCounted {
  // Must stay the first member: the destroy function casts the header's address to the whole
  // object.
  JexRefCount header;
  int* destroyed;
};
// Counts the call and frees nothing, because the object lives on the test's stack.
void DestroySelfCounted(JexRefCount* record) {
  ++*reinterpret_cast<SelfCounted*>(record)->destroyed;
}
}  // namespace

TEST(RefCount, LastReleaseDestroys) {
  int destroyed = 0;
  SelfCounted s;
  s.destroyed = &destroyed;
  ASSERT_EQ(JexRefCountConstruct(&s.header, DestroySelfCounted), &s.header);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) {
        // The reference from the construction is held throughout, so the count cannot reach 0 in
        // these loops however the threads interleave.
        JexRefCountAddRef(&s.header);
        JexRefCountRelease(&s.header);
      }
    });
  for (auto& t : workers) t.join();
  EXPECT_EQ(destroyed, 0);
  // Returns the number of references left; 0 means that this call ran the destroy function.
  EXPECT_EQ(JexRefCountRelease(&s.header), 0);
  EXPECT_EQ(destroyed, 1);
}

// A thread that must not run the deleter releases what is not the last
// reference and keeps the last one to hand elsewhere.
TEST(SharedPtr, ReleaseUnlessLastKeepsTheLastReference) {
  JexTestFailingAllocator fa;
  std::atomic<int> deletions{0};
  JexSharedPtr a, b, none;
  ASSERT_EQ(JexSharedPtrConstruct(&a, NewCounted(fa, &deletions, 1), fa, DeleteCounted), &a);
  JexSharedPtrConstructCopy(&b, &a);
  // Two references exist, so this one is released and b is emptied. Once one is left, the call
  // returns false and changes nothing, and the caller still owns it.
  EXPECT_TRUE(JexSharedPtrReleaseUnlessLast(&b));
  EXPECT_TRUE(JexSharedPtrIsNull(&b));
  EXPECT_EQ(a.refCount->useCount, 1);
  EXPECT_EQ(a.refCount->weakCount, 1);
  EXPECT_FALSE(JexSharedPtrReleaseUnlessLast(&a));
  EXPECT_FALSE(JexSharedPtrIsNull(&a));
  EXPECT_EQ(deletions.load(), 0);
  JexSharedPtrConstructDefault(&none);
  // An empty pointer counts as released, so the caller has nothing to hand on.
  EXPECT_TRUE(JexSharedPtrReleaseUnlessLast(&none));
  // Racing releases: exactly one thread is left holding the last one.
  std::vector<JexSharedPtr> copies(8);
  for (JexSharedPtr& c : copies) JexSharedPtrConstructCopy(&c, &a);
  // From here on the eight copies are the only references, so one of the threads must meet the
  // last one.
  JexSharedPtrDestruct(&a);
  std::atomic<int> kept{0};
  std::vector<std::thread> threads;
  for (JexSharedPtr& c : copies)
    threads.emplace_back([&kept, &c] {
      // The test for the last reference and the decrement have to be one atomic step. If two
      // threads could both see a count of 2 and both release, nobody would be left to keep the
      // last one and `kept` would be 0.
      if (!JexSharedPtrReleaseUnlessLast(&c)) {
        kept++;
        // The thread that was refused still owns its reference, and this ordinary release runs the
        // deleter.
        JexSharedPtrDestruct(&c);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(kept.load(), 1);
  EXPECT_EQ(deletions.load(), 1);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace sharedptr_test

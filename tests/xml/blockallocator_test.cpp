// The block allocator: values of an open scope from shared blocks, each
// freed with its last value in any order and on any thread, the scope's
// last block served again once empty, everything else from the scope's
// allocator (or the default one with no scope), and nothing leaked.
#include "jex/xml/jexblockallocator.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "common/failingallocator.h"

namespace blockallocator_test {

namespace {

struct Value {
  void* p;
  JexSizeT size;
};

Value Take(JexSizeT size) {
  return {JexAllocatorAllocate(JexBlockAllocatorGet(), size), size};
}
void Give(const Value& v) { JexAllocatorDeallocate(JexBlockAllocatorGet(), v.p, v.size); }

bool Zeroed(const Value& v) {
  for (JexSizeT i = 0; i < v.size; ++i) {
    if (((const unsigned char*)v.p)[i] != 0) return false;
  }
  return true;
}

}  // namespace

// Values of one element, given back in every kind of order: one block from
// the scope's allocator, zero-filled values that do not overlap, and the
// block freed with the scope whatever the order.
TEST(BlockAllocatorTest, AnElementsValuesShareOneBlockFreedInAnyOrder) {
  const std::vector<JexSizeT> sizes = {1, 16, 24, 48, 100, 8, 64, 1000, 32, 17};
  enum Order { kForward, kBackward, kInterleaved, kKeptPastTheScope };
  for (Order order : {kForward, kBackward, kInterleaved, kKeptPastTheScope}) {
    SCOPED_TRACE(order);
    JexTestFailingAllocator parent;
    parent.SetFillByte(0x5a);
    const JexSizeT blocksBefore = JexBlockAllocatorGetLiveBlockCount();
    JexBlockScope s;
    JexBlockScopeConstruct(&s, parent.Get());
    JexBlockScopeActivate(&s);
    JexBlockScopeBegin(&s);
    std::vector<Value> values;
    for (JexSizeT size : sizes) {
      values.push_back(Take(size));
      ASSERT_NE(values.back().p, nullptr);
      EXPECT_TRUE(Zeroed(values.back()));
      EXPECT_EQ((uintptr_t)values.back().p % 16, 0u);
      memset(values.back().p, 0xee, size);
    }
    JexBlockScopeEnd(&s);
    EXPECT_EQ(parent.Allocations(), 1u);
    EXPECT_EQ(JexBlockAllocatorGetLiveBlockCount(), blocksBefore + 1);
    for (size_t i = 0; i < values.size(); ++i) {
      for (size_t j = i + 1; j < values.size(); ++j) {
        const char* a = (const char*)values[i].p;
        const char* b = (const char*)values[j].p;
        EXPECT_TRUE(a + values[i].size <= b || b + values[j].size <= a) << i << " " << j;
      }
    }
    if (order == kBackward) std::reverse(values.begin(), values.end());
    if (order == kInterleaved) {
      std::vector<Value> mixed;
      for (size_t i = 0; i < values.size(); i += 2) mixed.push_back(values[i]);
      for (size_t i = 1; i < values.size(); i += 2) mixed.push_back(values[i]);
      values = mixed;
    }
    if (order == kKeptPastTheScope) {
      for (size_t i = 1; i < values.size(); ++i) Give(values[i]);
      JexBlockScopeDestruct(&s);
      EXPECT_EQ(JexBlockAllocatorGetLiveBlockCount(), blocksBefore + 1) << "held by one value";
      Give(values[0]);
    } else {
      for (const Value& v : values) Give(v);
      JexBlockScopeDestruct(&s);
    }
    EXPECT_EQ(JexBlockAllocatorGetLiveBlockCount(), blocksBefore);
    EXPECT_EQ(parent.Problems(), "");
  }
}

// Where a request is served from, by the state of the thread's scope.
TEST(BlockAllocatorTest, WhatIsNotAnOpenScopesSmallValueComesFromAnAllocator) {
  struct Case {
    const char* what;
    bool active;
    bool open;
    JexSizeT size;
    JexSizeT parentAllocations;  // of the scope's allocator, for the value
  };
  const Case cases[] = {
      {"small value of an open scope", true, true, 40, 1},  // the block
      {"large value of an open scope", true, true, 5000, 1},
      {"value of a closed scope", true, false, 40, 1},
      {"value with no active scope", false, false, 40, 0},  // the process's heap
  };
  JexTestFailingAllocator parent;
  JexBlockScope s;
  JexBlockScopeConstruct(&s, parent.Get());
  std::vector<Value> kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.active) JexBlockScopeActivate(&s);
    if (c.open) JexBlockScopeBegin(&s);
    const JexSizeT before = parent.Allocations();
    kept.push_back(Take(c.size));
    ASSERT_NE(kept.back().p, nullptr);
    EXPECT_EQ(parent.Allocations() - before, c.parentAllocations);
    if (c.open) JexBlockScopeEnd(&s);
    JexBlockScopeDeactivate(&s);
  }
  // Given back with no scope active, each to where it came from.
  for (const Value& v : kept) Give(v);
  JexBlockScopeDestruct(&s);
  EXPECT_EQ(parent.Problems(), "");
}

// A stream of elements: the scope's block serves element after element with
// no new block while each element's values go with it (given back on its
// thread with the scope active or not, or once the next element has begun
// but before its first value, as a reader that closes an element's frames
// at the next start tag does); one value of an element kept until after
// the next has taken values moves the scope to a second block, and the two
// then take turns.
TEST(BlockAllocatorTest, TheLastBlockServesAgainOnceItsValuesHaveGone) {
  struct Case {
    const char* what;
    bool keepOneUntilTheNext;
    bool givenBackInactive;  // the values go while the scope is not active
    bool keptUntilTheNextBegins;  // the kept value goes after Begin, before any value
    JexSizeT blocks;         // taken from the allocator over the elements
  };
  const Case cases[] = {{"each element's values go with it", false, false, false, 1},
                        {"one value kept past the next element", true, false, false, 2},
                        {"values given back outside the scope", false, true, false, 1},
                        {"both", true, true, false, 2},
                        {"one value kept until the next begins", true, false, true, 1},
                        {"that, given back outside the scope", true, true, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JexTestFailingAllocator parent;
    JexBlockScope s;
    JexBlockScopeConstruct(&s, parent.Get());
    JexBlockScopeActivate(&s);
    Value kept = {nullptr, 0};
    for (int element = 0; element < 50; ++element) {
      JexBlockScopeBegin(&s);
      if (c.keptUntilTheNextBegins && kept.p != nullptr) Give(kept);
      if (c.keptUntilTheNextBegins) kept = {nullptr, 0};
      std::vector<Value> values;
      for (int i = 0; i < 20; ++i) {
        values.push_back(Take(24 + 8 * (JexSizeT)i));
        ASSERT_NE(values.back().p, nullptr);
        ASSERT_TRUE(Zeroed(values.back())) << element << " " << i;
        memset(values.back().p, 0xcc, values.back().size);
      }
      JexBlockScopeEnd(&s);
      if (c.givenBackInactive) JexBlockScopeDeactivate(&s);
      if (kept.p != nullptr) Give(kept);
      kept = {nullptr, 0};
      if (c.keepOneUntilTheNext) {
        kept = values.back();
        values.pop_back();
      }
      for (size_t i = 0; i < values.size(); ++i) {
        // Half of them, with givenBackInactive.
        if (c.givenBackInactive && i == values.size() / 2) JexBlockScopeActivate(&s);
        Give(values[i]);
      }
      JexBlockScopeActivate(&s);
    }
    EXPECT_EQ(parent.Allocations(), c.blocks);
    if (kept.p != nullptr) Give(kept);
    JexBlockScopeDestruct(&s);
    EXPECT_EQ(parent.Problems(), "");
  }
}

// An element larger than a block takes more; each is freed with its values.
TEST(BlockAllocatorTest, AFullBlockIsFollowedByALargerOne) {
  JexTestFailingAllocator parent;
  JexBlockScope s;
  JexBlockScopeConstruct(&s, parent.Get());
  JexBlockScopeActivate(&s);
  JexBlockScopeBegin(&s);
  std::vector<Value> values;
  for (int i = 0; i < 2000; ++i) {
    values.push_back(Take(100));
    ASSERT_NE(values.back().p, nullptr);
  }
  JexBlockScopeEnd(&s);
  const JexSizeT blocks = parent.Allocations();
  EXPECT_GT(blocks, 2u);
  EXPECT_LT(blocks, 20u);  // blocks grow
  for (const Value& v : values) Give(v);
  JexBlockScopeDestruct(&s);
  EXPECT_EQ(parent.Problems(), "");
}

// An element that fills its block moves the scope to one twice as large,
// which the elements after it keep: a stream whose larger elements come
// round again among small ones takes its blocks once, not one each time.
TEST(BlockAllocatorTest, ALargerBlockStaysForTheElementsAfter) {
  JexTestFailingAllocator parent;
  JexBlockScope s;
  JexBlockScopeConstruct(&s, parent.Get());
  JexBlockScopeActivate(&s);
  for (int element = 0; element < 40; ++element) {
    JexBlockScopeBegin(&s);
    std::vector<Value> values;
    // Every fourth element needs more than the first block: 48 values of
    // 112 bytes and their heads, some 6 KiB.
    const int count = element % 4 == 3 ? 48 : 8;
    for (int i = 0; i < count; ++i) {
      values.push_back(Take(112));
      ASSERT_NE(values.back().p, nullptr);
      ASSERT_TRUE(Zeroed(values.back())) << element << " " << i;
      memset(values.back().p, 0xcc, values.back().size);
    }
    JexBlockScopeEnd(&s);
    for (const Value& v : values) Give(v);
  }
  EXPECT_EQ(parent.Allocations(), 2u);  // the first block and one twice as large
  JexBlockScopeDestruct(&s);
  EXPECT_EQ(parent.Problems(), "");
}

// Values released on other threads, while the scope's thread reads the next
// elements, free their blocks there; nothing leaks or is freed twice.
TEST(BlockAllocatorTest, ValuesGoOnOtherThreads) {
  JexTestFailingAllocator parent;
  const JexSizeT blocksBefore = JexBlockAllocatorGetLiveBlockCount();
  JexBlockScope s;
  JexBlockScopeConstruct(&s, parent.Get());
  JexBlockScopeActivate(&s);
  std::vector<std::thread> threads;
  for (int element = 0; element < 40; ++element) {
    JexBlockScopeBegin(&s);
    std::vector<Value> values;
    for (int i = 0; i < 30; ++i) values.push_back(Take(64));
    JexBlockScopeEnd(&s);
    for (const Value& v : values) ASSERT_NE(v.p, nullptr);
    // Half go here, half on a thread of their own.
    std::vector<Value> away(values.begin() + 15, values.end());
    for (int i = 0; i < 15; ++i) Give(values[(size_t)i]);
    threads.emplace_back([away] {
      for (const Value& v : away) Give(v);
    });
  }
  for (std::thread& t : threads) t.join();
  JexBlockScopeDestruct(&s);
  EXPECT_EQ(JexBlockAllocatorGetLiveBlockCount(), blocksBefore);
  EXPECT_EQ(parent.Problems(), "");
}

// A block the allocator refuses fails the request and leaves the scope as
// it was: the next request is served.
TEST(BlockAllocatorTest, ARefusedBlockFailsOnlyItsRequest) {
  JexTestFailingAllocator parent;
  JexBlockScope s;
  JexBlockScopeConstruct(&s, parent.Get());
  JexBlockScopeActivate(&s);
  JexBlockScopeBegin(&s);
  parent.FailAt(1);
  EXPECT_EQ(JexAllocatorAllocate(JexBlockAllocatorGet(), 32), nullptr);
  Value v = Take(32);
  EXPECT_NE(v.p, nullptr);
  JexBlockScopeEnd(&s);
  Give(v);
  JexBlockScopeDestruct(&s);
  EXPECT_EQ(parent.Problems(), "");
}

// A scope made active inside another's serves until it is deactivated; the
// outer one serves again after.
TEST(BlockAllocatorTest, NestedScopesServeInTurn) {
  JexTestFailingAllocator outerParent;
  JexTestFailingAllocator innerParent;
  JexBlockScope outer;
  JexBlockScope inner;
  JexBlockScopeConstruct(&outer, outerParent.Get());
  JexBlockScopeConstruct(&inner, innerParent.Get());
  JexBlockScopeActivate(&outer);
  Value a = Take(40);
  JexBlockScopeActivate(&inner);
  Value b = Take(40);
  JexBlockScopeDeactivate(&outer);  // not the innermost: nothing changes
  Value c = Take(40);
  JexBlockScopeDeactivate(&inner);
  Value d = Take(40);
  EXPECT_EQ(outerParent.Allocations(), 2u);
  EXPECT_EQ(innerParent.Allocations(), 2u);
  for (const Value& v : {a, b, c, d}) Give(v);
  JexBlockScopeDestruct(&outer);
  JexBlockScopeDestruct(&inner);
  EXPECT_EQ(outerParent.Problems(), "");
  EXPECT_EQ(innerParent.Problems(), "");
}

}  // namespace blockallocator_test

// Locale-aware comparison.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "jex/os/jexcollator.h"

namespace {

// Counts what the collator takes from its allocator so that every buffer
// is seen to go back.
struct CountingAllocator {
  JexAllocator base;
  long live;
};

void* CountingAllocate(JexAllocator* a, JexSizeT size) {
  ((CountingAllocator*)a)->live++;
  return calloc(1, size);
}
void CountingDeallocate(JexAllocator* a, void* p, JexSizeT) {
  ((CountingAllocator*)a)->live--;
  free(p);
}

class CollatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    allocator_ = {{CountingAllocate, CountingDeallocate, (JexSizeT)-1, nullptr}, 0};
    ASSERT_EQ(JexCollatorConstruct(&collator_, &allocator_.base), &collator_);
  }
  void TearDown() override {
    JexCollatorDestruct(&collator_);
    EXPECT_EQ(allocator_.live, 0);
  }
  CountingAllocator allocator_;
  JexCollator collator_;
};

TEST_F(CollatorTest, OrdersLinguistically) {
  struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"same", "same", 0},
      {"", "", 0},
      {"a", "b", -1},
      {"b", "a", 1},
      {"", "a", -1},
      // Letters before case: byte order would put "Banana" first.
      {"apple", "Banana", -1},
      {"Banana", "apple", 1},
      // An accented letter sorts with its base letter, not by its bytes.
      {"\xC3\xA9t\xC3\xA9", "f", -1},
      {"resume", "r\xC3\xA9sum\xC3\xA9", -1},
      // Case is a tertiary difference: the two are not equal.
      {"a", "A", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JexCollatorCompare(&collator_, c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(JexCollatorCompare(&collator_, c.b, c.a), -c.expected) << c.b << " / " << c.a;
  }
}

TEST_F(CollatorTest, InvalidUtf8ComparesEqual) {
  EXPECT_EQ(JexCollatorCompare(&collator_, "abc\xFF", "xyz"), 0);
  EXPECT_EQ(JexCollatorCompare(&collator_, "xyz", "\xC3"), 0);
  EXPECT_EQ(JexCollatorCompare(&collator_, "\xED\xA0\x80", "a"), 0);  // encoded surrogate
}

TEST(Collator, NullArguments) {
  EXPECT_EQ(JexCollatorConstruct(nullptr, nullptr), nullptr);
  JexCollatorDestruct(nullptr);
  EXPECT_EQ(JexCollatorCompare(nullptr, "a", "b"), 0);
}

}  // namespace

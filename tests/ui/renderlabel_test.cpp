// Teardown of a render window's label records.
#include <gtest/gtest.h>

#include "jex/ui/jexrenderlabel.h"
#include "tests/common/failingallocator.h"

namespace {

// The size given back has to equal the sizeof(int) requested for each object in the test below.
void FreeInt(void* object, JexAllocator* allocator) {
  JexAllocatorDeallocate(allocator, object, sizeof(int));
}

}  // namespace

TEST(RenderLabel, TeardownReleasesItemsAndOneUseOfThePixels) {
  JexTestFailingAllocator fa;
  JexDataBufferBlock* pixels = JexDataBufferBlockAllocate(64, fa);
  ASSERT_NE(pixels, nullptr);
  // The count goes from 1 to 2 here, so destructing the first label must leave exactly 1.
  JexDataBufferBlockAddRef(pixels);  // shared by two labels

  JexRenderLabel first = {pixels, {fa, nullptr, nullptr, nullptr}};
  auto* items = static_cast<JexRenderLabelItem*>(
      JexAllocatorAllocate(fa, 3 * sizeof(JexRenderLabelItem)));
  ASSERT_NE(items, nullptr);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(JexStringConstructCStr(&items[i].text, i ? "second" : "first", fa));
    ASSERT_TRUE(JexUnicodeStringConstructDefault(&items[i].unicode, fa));
    void* object = JexAllocatorAllocate(fa, sizeof(int));
    // The test never frees object itself; the handle gets FreeInt and the allocator to do that
    // when the label's items are torn down.
    ASSERT_TRUE(JexSharedVoidPtrConstruct(&items[i].handle, object, fa, FreeInt));
  }
  // Begin, end of the constructed items, end of storage: 2 items live in room for 3. Teardown must
  // destruct only those two, since the third slot is raw memory, yet release all three slots'
  // bytes.
  first.items = {fa, items, items + 2, items + 3};
  JexRenderLabel second = {pixels, {fa, nullptr, nullptr, nullptr}};

  JexRenderLabelDestruct(&first);
  EXPECT_EQ(pixels->refCount, 1);  // the second label still holds it
  JexRenderLabelDestruct(&second);
  EXPECT_EQ(fa.Problems(), "");

  // A label with neither pixels nor items touches nothing.
  JexRenderLabel empty = {nullptr, {fa, nullptr, nullptr, nullptr}};
  JexRenderLabelDestruct(&empty);
  EXPECT_EQ(fa.Problems(), "");
}

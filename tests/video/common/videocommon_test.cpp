// The video common modules and their small shared operations.
#include "jex/video/common/jexvideocommon.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"

namespace {

// Exercises the small operations shared by the video code: the counted start and stop that
// registers log categories, an allocator that aligns blocks on top of a parent, the build text and
// quality classes, and the layer lists. A category of (JexLogCategory)-1 stands for "not
// registered", and the first check needs the start count to be zero on entry, so a start left open
// by an earlier test would fail it. The allocator test puts a checking parent underneath, so block
// sizes are verified from below. The list tests write counts and ids directly to reach states that
// the constructors do not produce.
TEST(VideoCommonModule, CountedStartsRegisterOnceAndStopsClear) {
  EXPECT_EQ(JexVideoCommonGetLogCategory(), (JexLogCategory)-1);
  ASSERT_TRUE(JexVideoCommonInitialize());
  JexLogCategory first = JexVideoCommonGetLogCategory();
  EXPECT_NE(first, (JexLogCategory)-1);
  EXPECT_NE(JexVideoBufferGetLogCategory(), (JexLogCategory)-1);
  // The second start only raises the count: the category stays the same, and the first stop below
  // must leave it registered.
  ASSERT_TRUE(JexVideoCommonInitialize());
  EXPECT_EQ(JexVideoCommonGetLogCategory(), first);
  JexVideoCommonUninitialize();
  EXPECT_EQ(JexVideoCommonGetLogCategory(), first);
  JexVideoCommonUninitialize();
  EXPECT_EQ(JexVideoCommonGetLogCategory(), (JexLogCategory)-1);
  EXPECT_EQ(JexVideoBufferGetLogCategory(), (JexLogCategory)-1);
  // A later start registers the same name again and gets the same index.
  ASSERT_TRUE(JexVideoCommonInitialize());
  EXPECT_EQ(JexVideoCommonGetLogCategory(), first);
  JexVideoCommonUninitialize();

  ASSERT_TRUE(JexVideoCodecCommonInitialize());
  EXPECT_NE(JexVideoCodecCommonGetLogCategory(), (JexLogCategory)-1);
  JexVideoCodecCommonUninitialize();
  EXPECT_EQ(JexVideoCodecCommonGetLogCategory(), (JexLogCategory)-1);
}

TEST(VideoCommonModule, AlignedBlocksGoBackToTheParentWhole) {
  // The alignment is taken as given unless its low byte is zero: 0 and 256 both mask to 0 and
  // become 16, while 8 and 24 stay. As 24 is no power of two, the address is checked with a
  // remainder, not a bit mask.
  for (uint32_t alignment : {0u, 256u, 16u, 32u, 64u, 8u, 24u}) {
    JexTestFailingAllocator parent;
    JexAlignedAllocator a;
    JexAlignedAllocatorConstruct(&a, alignment, parent.Get());
    uint32_t expected = (alignment & 0xff) == 0 ? 16 : alignment;
    EXPECT_EQ(a.alignment, expected);
    for (JexSizeT size : {(JexSizeT)1, (JexSizeT)17, (JexSizeT)4096}) {
      void* p = JexAllocatorAllocate(&a.base, size);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ((uintptr_t)p % expected, 0u) << alignment << " " << size;
      memset(p, 0x5a, size);
      JexAllocatorDeallocate(&a.base, p, size);
    }
    // The parent saw every block back with the size it handed out.
    EXPECT_EQ(parent.Problems(), "") << alignment;
    // With the parent failing, the null must come through as null and not as an address shifted to
    // the alignment.
    parent.FailAt(1);
    EXPECT_EQ(JexAllocatorAllocate(&a.base, 10), nullptr);
    JexAlignedAllocatorDestruct(&a);
    EXPECT_EQ(a.parent, nullptr);
  }
}

TEST(VideoCommonModule, BuildTextAndQualityClasses) {
  JexString s;
  JexStringConstructDefault(&s, JexMemoryGetAllocator());
  ASSERT_NE(JexVideoCommonAppendBuildInfo(&s), nullptr);
  std::string text(s.text, s.length);
  EXPECT_EQ(text[0], '[');
  EXPECT_NE(text.find("][64 bit]["), std::string::npos) << text;
  JexStringDestruct(&s);
  // Each class is probed at both ends: 0 to 17 gives 4, 18 to 22 gives 3, 23 to 32 gives 2, and 33
  // upwards gives 1.
  struct {
    uint32_t qp, quality;
  } cases[] = {{0, 4}, {17, 4}, {18, 3}, {22, 3}, {23, 2}, {32, 2}, {33, 1}, {63, 1}};
  for (auto k : cases) EXPECT_EQ(JexVideoQualityFromQp(k.qp), k.quality) << k.qp;
  EXPECT_EQ(JexVideoQualityFromQpVp9_(10), 0u);
}

TEST(VideoCommonModule, LayerListsAnswer255ForWhatIsMissing) {
  JexVideoLayerList l;
  JexVideoLayerListConstructDefault(&l);
  EXPECT_EQ(JexVideoLayerListGetCount(&l), 1);
  EXPECT_EQ(JexVideoLayerListFind(&l, 0), 0);
  l.count = 3;
  l.ids[1] = 7;
  l.ids[3] = 9;
  EXPECT_EQ(JexVideoLayerListFind(&l, 7), 1);
  EXPECT_EQ(JexVideoLayerListFind(&l, 9), 255);  // beyond the count
  EXPECT_EQ(JexVideoLayerListGet(&l, 3), 255);
  EXPECT_EQ(JexVideoLayerListGet(&l, -1), 255);
  EXPECT_EQ(JexVideoLayerListGet(nullptr, 0), 255);
  // As a signed byte, 200 is 200 - 256 = -56, so even the id 7 in slot 1 is no longer found.
  l.count = 200;  // read as negative: an empty list
  EXPECT_EQ(JexVideoLayerListFind(&l, 7), 255);
  JexVideoLayerListSet set;
  JexVideoLayerListSetConstructDefault(&set);
  EXPECT_EQ(JexVideoLayerListSetGetCount(&set), 8);
  EXPECT_EQ(JexVideoLayerListSetGetListCount(&set, 7), 1);
  EXPECT_EQ(JexVideoLayerListSetGetListCount(&set, 8), 0);
  EXPECT_EQ(JexVideoLayerListSetFind(&set, -1, 0), 255);
  set.count = 100;  // more lists than the set holds
  // Index 9 is below the count of 100, so the answer 255 shows that the lookup is also bounded by
  // the room in the set.
  EXPECT_EQ(JexVideoLayerListSetGet(&set, 9, 0), 255);
  JexVideoLayerListSet copy;
  JexVideoLayerListSetConstructCopy(&copy, &set);
  EXPECT_EQ(JexVideoLayerListSetGet(&copy, 2, 0), 0);
  EXPECT_EQ(JexVideoLayerListConstructDefault(nullptr), nullptr);
}

}  // namespace

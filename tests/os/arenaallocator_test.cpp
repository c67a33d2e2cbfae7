#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <set>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexarenaallocator.h"

namespace {

// Blocks of many sizes: aligned, writable, apart from each other, and all
// given back to the source with the destruct, in a few chunks.
TEST(ArenaAllocator, CutsAlignedDistinctBlocksFromFewChunks) {
  JexTestFailingAllocator source;
  JexArenaAllocator arena;
  JexAllocator* a = JexArenaAllocatorConstruct(&arena, source, 1024, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(source.Allocations(), 0u);  // nothing until the first block
  std::vector<std::pair<char*, JexSizeT>> blocks;
  for (JexSizeT i = 0; i < 2000; ++i) {
    JexSizeT size = (i * 37) % 200;
    char* p = static_cast<char*>(JexAllocatorAllocate(a, size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 16, 0u);
    memset(p, (int)(i & 0xff), size);
    blocks.emplace_back(p, size);
  }
  for (JexSizeT i = 0; i < blocks.size(); ++i) {
    for (JexSizeT k = 0; k < blocks[i].second; ++k) ASSERT_EQ((unsigned char)blocks[i].first[k], i & 0xff);
  }
  EXPECT_LT(source.Allocations(), 20u);
  for (auto& b : blocks) JexAllocatorDeallocate(a, b.first, b.second);
  JexArenaAllocatorDestruct(&arena);
  EXPECT_EQ(source.Problems(), "");
}

// The last block given back is cut again (a growing text's old block);
// one given back earlier is not.
TEST(ArenaAllocator, CutsTheLastBlockGivenBackAgain) {
  JexTestFailingAllocator source;
  JexArenaAllocator arena;
  JexAllocator* a = JexArenaAllocatorConstruct(&arena, source, 0, 0);
  void* first = JexAllocatorAllocate(a, 40);
  void* second = JexAllocatorAllocate(a, 40);
  JexAllocatorDeallocate(a, second, 40);
  EXPECT_EQ(JexAllocatorAllocate(a, 24), second);
  JexAllocatorDeallocate(a, first, 40);
  void* third = JexAllocatorAllocate(a, 40);
  EXPECT_NE(third, first);
  JexArenaAllocatorDestruct(&arena);
  EXPECT_EQ(source.Problems(), "");
}

// A request above a quarter of the chunk gets a chunk of its own, and the
// small blocks go on from the same chunk as before.
TEST(ArenaAllocator, GivesALargeRequestAChunkOfItsOwn) {
  JexTestFailingAllocator source;
  JexArenaAllocator arena;
  JexAllocator* a = JexArenaAllocatorConstruct(&arena, source, 1024, 0);
  char* small = static_cast<char*>(JexAllocatorAllocate(a, 16));
  ASSERT_NE(small, nullptr);
  JexSizeT chunks = source.Allocations();
  char* large = static_cast<char*>(JexAllocatorAllocate(a, 100000));
  ASSERT_NE(large, nullptr);
  memset(large, 1, 100000);
  EXPECT_EQ(source.Allocations(), chunks + 1);
  EXPECT_EQ(static_cast<char*>(JexAllocatorAllocate(a, 16)), small + 16);
  JexArenaAllocatorDestruct(&arena);
  EXPECT_EQ(source.Problems(), "");
}

// Blocks of the recycled size given back are cut again, newest first, before
// new bytes; a reset gives every chunk back and the arena serves on.
TEST(ArenaAllocator, RecyclesBlocksOfItsSizeAndResets) {
  JexTestFailingAllocator source;
  JexArenaAllocator arena;
  JexAllocator* a = JexArenaAllocatorConstruct(&arena, source, 1024, 1024);
  JexArenaAllocatorSetRecycledSize(&arena, 56);
  std::vector<void*> nodes;
  for (int i = 0; i < 100; ++i) nodes.push_back(JexAllocatorAllocate(a, 56));
  JexSizeT chunks = source.Allocations();
  EXPECT_EQ(chunks, 7u);  // sixteen 64-byte slots to a chunk that never grows
  JexAllocatorDeallocate(a, nodes[10], 56);
  JexAllocatorDeallocate(a, nodes[20], 56);
  EXPECT_EQ(JexAllocatorAllocate(a, 56), nodes[20]);
  EXPECT_EQ(JexAllocatorAllocate(a, 56), nodes[10]);
  EXPECT_EQ(source.Allocations(), chunks);
  JexArenaAllocatorReset(&arena);
  EXPECT_EQ(source.OutstandingBlocks(), 0u);
  char* again = static_cast<char*>(JexAllocatorAllocate(a, 56));
  ASSERT_NE(again, nullptr);
  memset(again, 0, 56);
  JexArenaAllocatorDestruct(&arena);
  EXPECT_EQ(source.Problems(), "");
}

// A chunk the source refuses is a null block; the arena goes on after.
TEST(ArenaAllocator, RefusesWhatTheSourceRefuses) {
  JexTestFailingAllocator source;
  JexArenaAllocator arena;
  JexAllocator* a = JexArenaAllocatorConstruct(&arena, source, 1024, 0);
  source.FailAt(1);
  EXPECT_EQ(JexAllocatorAllocate(a, 16), nullptr);
  EXPECT_NE(JexAllocatorAllocate(a, 16), nullptr);
  source.SetMaximumSize(4096);
  EXPECT_EQ(JexAllocatorAllocate(a, 1u << 20), nullptr);
  JexArenaAllocatorDestruct(&arena);
  EXPECT_EQ(source.Problems(), "");
  EXPECT_EQ(JexArenaAllocatorConstruct(&arena, nullptr, 0, 0), nullptr);
  EXPECT_EQ(JexArenaAllocatorConstruct(nullptr, source, 0, 0), nullptr);
}

}  // namespace

// Copy-on-write byte buffer over reference-counted blocks.
#include "jex/os/jexdatabuffer.h"

#include <string.h>

// Lets several views share one block of bytes through an atomic reference count, and moves a view
// to a block of its own when it needs sole ownership or more space. A view is a pointer and a
// length inside its block, so its usable space runs from that pointer to the block's end. The
// keeper holds on to a block between uses and lends it to one opener at a time under a busy flag.
static_assert(sizeof(JexDataBufferBlock) + 8 == JEX_DATABUFFER_BLOCK_OVERHEAD,
              "block header and spare bytes make up the block overhead");

namespace {

int32_t LoadCount(const JexDataBufferBlock* block) {
  return __atomic_load_n(&block->refCount, __ATOMIC_SEQ_CST);
}

// Offset of the view's first byte within the block's bytes.
JexSizeT DataOffset(const JexDataBuffer* buffer) {
  return (JexSizeT)(buffer->data - JexDataBufferBlockGetBytes(buffer->block));
}

}  // namespace

JexDataBufferBlock* JexDataBufferBlockAllocate(JexSizeT capacity, JexAllocator* allocator) {
  JexSizeT bytes;
  if (!JexAllocatorArrayBytes(allocator, capacity, 1, JEX_DATABUFFER_BLOCK_OVERHEAD, &bytes))
    return nullptr;
  auto* block = static_cast<JexDataBufferBlock*>(JexAllocatorAllocate(allocator, bytes));
  if (block == nullptr) return nullptr;
  block->refCount = 1;
  block->capacity = capacity;
  block->allocator = allocator;
  return block;
}

void JexDataBufferBlockFree(JexDataBufferBlock* block) {
  if (block == nullptr) return;
  // The size is worked out again from the capacity, so that field must keep its value from
  // allocation: a capacity of 100 means 100 plus the overhead both times.
  JexAllocatorDeallocate(block->allocator, block, block->capacity + JEX_DATABUFFER_BLOCK_OVERHEAD);
}

uint8_t* JexDataBufferBlockGetBytes(JexDataBufferBlock* block) {
  return reinterpret_cast<uint8_t*>(block + 1);
}

void JexDataBufferBlockAddRef(JexDataBufferBlock* block) {
  if (block != nullptr) __atomic_fetch_add(&block->refCount, 1, __ATOMIC_SEQ_CST);
}

void JexDataBufferBlockRelease(JexDataBufferBlock* block) {
  // The subtraction returns the count from before it, so 1 marks the last holder.
  if (block != nullptr && __atomic_fetch_sub(&block->refCount, 1, __ATOMIC_SEQ_CST) == 1)
    JexDataBufferBlockFree(block);
}

JexDataBuffer* JexDataBufferConstructDefault(JexDataBuffer* buffer) {
  buffer->block = nullptr;
  buffer->data = nullptr;
  buffer->length = 0;
  buffer->bitLength = 0;
  return buffer;
}

JexDataBuffer* JexDataBufferConstructCopy(JexDataBuffer* buffer, const JexDataBuffer* other) {
  *buffer = *other;
  JexDataBufferBlockAddRef(buffer->block);
  return buffer;
}

JexDataBuffer* JexDataBufferAssign(JexDataBuffer* buffer, const JexDataBuffer* other) {
  if (buffer == other) return buffer;
  // Raise first: other may share the block whose last reference this drops.
  JexDataBufferBlockAddRef(other->block);
  JexDataBufferBlockRelease(buffer->block);
  *buffer = *other;
  return buffer;
}

void JexDataBufferDestruct(JexDataBuffer* buffer) {
  JexDataBufferBlockRelease(buffer->block);
  JexDataBufferConstructDefault(buffer);
}

JexSizeT JexDataBufferGetRoom(const JexDataBuffer* buffer) {
  if (buffer->block == nullptr) return 0;
  // A view that starts 20 bytes into a block of 100 has room for 80; the bytes before it do not
  // count.
  return buffer->block->capacity - DataOffset(buffer);
}

namespace {

// With keep the view's bytes survive a move to a new block; without it the move leaves the view
// empty. A failed allocation returns before the buffer is touched.
bool ReserveImpl(JexDataBuffer* buffer, JexSizeT n, JexAllocator* allocator, bool keep) {
  if (buffer->block == nullptr) {
    if (n == 0) return true;
  } else if (LoadCount(buffer->block) == 1 && JexDataBufferGetRoom(buffer) >= n) {
    return true;
  }
  // A new block always holds the bytes it keeps: asking for fewer than the
  // view's length must not cut the copy short of the view.
  if (keep && n < buffer->length) n = buffer->length;
  JexDataBufferBlock* block = nullptr;
  uint8_t* data = nullptr;
  if (n != 0) {
    block = JexDataBufferBlockAllocate(n, allocator);
    if (block == nullptr) return false;
    data = JexDataBufferBlockGetBytes(block);
  }
  if (keep) {
    if (buffer->length != 0) memcpy(data, buffer->data, buffer->length);
  } else {
    buffer->length = 0;
    buffer->bitLength = 0;
  }
  // Comes after the copy, because dropping the last reference frees the bytes being copied.
  JexDataBufferBlockRelease(buffer->block);
  buffer->block = block;
  buffer->data = data;
  return true;
}

}  // namespace

bool JexDataBufferReserve(JexDataBuffer* buffer, JexSizeT n, JexAllocator* allocator) {
  return ReserveImpl(buffer, n, allocator, true);
}

bool JexDataBufferReserveDiscard(JexDataBuffer* buffer, JexSizeT n, JexAllocator* allocator) {
  return ReserveImpl(buffer, n, allocator, false);
}

bool JexDataBufferMakeUnique(JexDataBuffer* buffer) {
  JexDataBufferBlock* old = buffer->block;
  if (old == nullptr || LoadCount(old) == 1) return true;
  JexSizeT room = JexDataBufferGetRoom(buffer);
  JexDataBufferBlock* block = JexDataBufferBlockAllocate(room, old->allocator);
  if (block == nullptr) return false;
  uint8_t* data = JexDataBufferBlockGetBytes(block);
  // Copies the whole room and not just the length, so bytes past the view's end survive. Those
  // before its start are left behind, and the new capacity is the old room.
  if (room != 0) memcpy(data, buffer->data, room);
  JexDataBufferBlockRelease(old);
  buffer->block = block;
  buffer->data = data;
  return true;
}

bool JexDataBufferIsShared(const JexDataBuffer* buffer) {
  return buffer->block != nullptr && LoadCount(buffer->block) != 1;
}

bool JexDataBufferEqual(const JexDataBuffer* a, const JexDataBuffer* b) {
  if (a->length != b->length) return false;
  if (a->data == b->data || a->length == 0) return true;
  return memcmp(a->data, b->data, a->length) == 0;
}

bool JexDataBufferRefill(JexDataBuffer* buffer, const uint8_t* bytes, JexSizeT length,
                         JexSizeT extra, JexAllocator* allocator) {
  // The test subtracts because length + extra could wrap round to a small number and pass for a
  // modest request.
  if (length > (JexSizeT)-1 - extra) return false;
  // The whole block counts as room: the view starts again at its first byte.
  uint8_t* data = buffer->data;
  if (buffer->block != nullptr) buffer->data = JexDataBufferBlockGetBytes(buffer->block);
  if (!JexDataBufferReserveDiscard(buffer, length + extra, allocator)) {
    // A failed reserve has not changed the lengths, so putting the pointer back restores the old
    // view whole.
    buffer->data = data;
    return false;
  }
  if (length != 0) memcpy(buffer->data, bytes, length);
  buffer->length = length;
  buffer->bitLength = 0;
  return true;
}

void JexDataBufferKeeperConstruct(JexDataBufferKeeper* keeper) {
  JexDataBufferConstructDefault(&keeper->kept);
  keeper->busy = 0;
}

void JexDataBufferKeeperDestruct(JexDataBufferKeeper* keeper) {
  JexDataBufferDestruct(&keeper->kept);
}

bool JexDataBufferKeeperOpen(JexDataBufferKeeper* keeper, JexDataBuffer* buffer,
                             const uint8_t* bytes, JexSizeT length, JexSizeT extra,
                             JexAllocator* allocator, bool* taken) {
  JexDataBufferConstructDefault(buffer);
  *taken = __atomic_exchange_n(&keeper->busy, 1, __ATOMIC_ACQUIRE) == 0;
  // Only the opener that turned busy from 0 to 1 may touch kept; others start with an empty buffer
  // and get a block of their own.
  if (*taken) {
    *buffer = keeper->kept;
    // The reference moves without a change of count, so kept is emptied to leave one holder. With
    // the count still at 1, the refill can reuse the block in place.
    JexDataBufferConstructDefault(&keeper->kept);
  }
  if (JexDataBufferRefill(buffer, bytes, length, extra, allocator)) return true;
  // A failed open has already closed, so the caller must not close again: with taken true that
  // would overwrite kept and lose its block.
  JexDataBufferKeeperClose(keeper, buffer, *taken);
  return false;
}

void JexDataBufferKeeperClose(JexDataBufferKeeper* keeper, JexDataBuffer* buffer, bool taken) {
  if (!taken) {
    JexDataBufferDestruct(buffer);
    return;
  }
  keeper->kept = *buffer;
  keeper->kept.length = 0;
  keeper->kept.bitLength = 0;
  JexDataBufferConstructDefault(buffer);
  // Comes last and with release order, so that the next opener's acquiring exchange sees kept
  // fully written.
  __atomic_store_n(&keeper->busy, 0, __ATOMIC_RELEASE);
}

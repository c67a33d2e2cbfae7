// Reference-counted, copy-on-write byte buffer.
//
// A JexDataBuffer is a view {data, length} into a block that copies share.
// Writers call JexDataBufferReserve, JexDataBufferReserveDiscard or
// JexDataBufferMakeUnique before they write, so they never write into a block
// another buffer still uses. The block's count changes atomically; a buffer
// record itself is not locked.
#ifndef JEX_OS_JEXDATABUFFER_H
#define JEX_OS_JEXDATABUFFER_H

#include "jex/os/jexallocator.h"

// One allocation of capacity + 32 bytes: this 24-byte header, the capacity's
// bytes and 8 spare bytes.
struct JexDataBufferBlock {
  int32_t refCount;
  JexSizeT capacity;
  JexAllocator* allocator;
  // the bytes follow
};

struct JexDataBuffer {
  JexDataBufferBlock* block;  // null for an empty buffer
  uint8_t* data;              // first byte of the view, inside the block's bytes
  JexSizeT length;            // bytes in the view
  JexSizeT bitLength;         // kept by bit writers; carried along unchanged
};

#define JEX_DATABUFFER_BLOCK_OVERHEAD 32

JexDataBufferBlock* JexDataBufferBlockAllocate(JexSizeT capacity, JexAllocator* allocator);
void JexDataBufferBlockFree(JexDataBufferBlock* block);
uint8_t* JexDataBufferBlockGetBytes(JexDataBufferBlock* block);
// Adds one reference; drops one and frees the block with the last one.
void JexDataBufferBlockAddRef(JexDataBufferBlock* block);
void JexDataBufferBlockRelease(JexDataBufferBlock* block);

// Buffer records: Default is empty (no block); Copy shares the other's block;
// Assign shares the other's block and drops its own; Destruct drops the block.
JexDataBuffer* JexDataBufferConstructDefault(JexDataBuffer* buffer);
JexDataBuffer* JexDataBufferConstructCopy(JexDataBuffer* buffer, const JexDataBuffer* other);
JexDataBuffer* JexDataBufferAssign(JexDataBuffer* buffer, const JexDataBuffer* other);
void JexDataBufferDestruct(JexDataBuffer* buffer);

// Bytes from data to the end of the block; 0 without a block.
JexSizeT JexDataBufferGetRoom(const JexDataBuffer* buffer);

// Makes sure the buffer owns its block alone with room for n bytes, keeping
// the view's bytes (at least the current length is always kept). False on
// allocation failure with the buffer unchanged.
bool JexDataBufferReserve(JexDataBuffer* buffer, JexSizeT n, JexAllocator* allocator);
// As Reserve, but a new block starts empty (length and bit length 0).
bool JexDataBufferReserveDiscard(JexDataBuffer* buffer, JexSizeT n, JexAllocator* allocator);
// Gives the buffer a private copy of its block when the block is shared.
bool JexDataBufferMakeUnique(JexDataBuffer* buffer);
// Whether another buffer holds the buffer's block too (false without one).
bool JexDataBufferIsShared(const JexDataBuffer* buffer);
bool JexDataBufferEqual(const JexDataBuffer* a, const JexDataBuffer* b);

// Makes the buffer a copy of bytes[0..length) with room for extra more bytes
// after them, in its own block when no other buffer shares it and it is big
// enough, else in a new one. bytes must not lie in the buffer's block. False
// on allocation failure with the buffer unchanged.
bool JexDataBufferRefill(JexDataBuffer* buffer, const uint8_t* bytes, JexSizeT length,
                         JexSizeT extra, JexAllocator* allocator);

// A block kept from one use to the next, so that a path that fills a buffer
// for every packet allocates only while a previous buffer is still held.
// One use at a time takes the block (busy, atomic); a use meanwhile gets a
// fresh block. The block is reused when no other buffer shares it.
struct JexDataBufferKeeper {
  JexDataBuffer kept;
  uint8_t busy;
};

void JexDataBufferKeeperConstruct(JexDataBufferKeeper* keeper);
void JexDataBufferKeeperDestruct(JexDataBufferKeeper* keeper);
// Starts *buffer (not constructed) as a copy of bytes[0..length) with room
// for extra more bytes after them: in the kept block when it is free and not
// shared, else in a new one; *taken tells whether the keeper's block was
// taken. False, *buffer empty and the keeper as it was, when memory runs out.
bool JexDataBufferKeeperOpen(JexDataBufferKeeper* keeper, JexDataBuffer* buffer,
                             const uint8_t* bytes, JexSizeT length, JexSizeT extra,
                             JexAllocator* allocator, bool* taken);
// Ends the use opened with *taken: the buffer's block goes back to the
// keeper when taken from it, else it is released. The buffer is left empty.
void JexDataBufferKeeperClose(JexDataBufferKeeper* keeper, JexDataBuffer* buffer, bool taken);

#endif

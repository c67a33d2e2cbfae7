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
bool JexDataBufferEqual(const JexDataBuffer* a, const JexDataBuffer* b);

#endif

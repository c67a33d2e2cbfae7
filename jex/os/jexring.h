// Single-producer, single-consumer rings without locks: a byte ring for
// continuous streams and a slot queue for fixed-size messages. Exactly one
// thread writes and one thread reads each ring; each side moves only its own
// position.
#ifndef JEX_OS_JEXRING_H
#define JEX_OS_JEXRING_H

#include "jex/os/jexallocator.h"
#include "jex/utils/jexstring.h"

#define JEX_RING_MAX_CAPACITY ((JexSizeT)2147483647)

// The reader sees (writePosition - readPosition) modulo capacity bytes; equal
// positions mean empty, so one byte of the capacity is never used.
typedef struct JexByteRing {
  JexAllocator* allocator;
  int32_t readPosition;   // moved by the reader only
  int32_t writePosition;  // moved by the writer only
  int32_t capacity;
  uint8_t* data;
  JexString name;
} JexByteRing;

// Capacity 1 to JEX_RING_MAX_CAPACITY bytes; null on a capacity out of that
// range or allocation failure.
JexByteRing* JexByteRingConstruct(JexByteRing* ring, JexSizeT capacity, const char* name,
                                  JexAllocator* allocator);
void JexByteRingDestruct(JexByteRing* ring);
// Producer side. Appends n bytes; false, writing nothing, when n is not below
// the capacity or when the bytes the reader has not taken yet leave no room
// for them (unread bytes are never overwritten). A zero-length write is true.
bool JexByteRingWrite(JexByteRing* ring, const void* data, JexSizeT n);
// Consumer side. Copies out up to maximum bytes; returns the count.
JexSizeT JexByteRingRead(JexByteRing* ring, void* out, JexSizeT maximum);
// Bytes the reader can take now.
JexSizeT JexByteRingGetAvailable(const JexByteRing* ring);
// Both positions to 0; only while neither side is active.
void JexByteRingReset(JexByteRing* ring);

#define JEX_SLOTQUEUE_SLOT_FREE 1
#define JEX_SLOTQUEUE_SLOT_FILLED 0

// slotCount slots of slotStride = slotSize + 8 bytes, each a 64-bit message
// length followed by up to slotSize bytes, and one state word per slot.
typedef struct JexSlotQueue {
  JexAllocator* allocator;
  int32_t writeIndex;  // moved by the writer only
  int32_t readIndex;   // moved by the reader only
  int32_t* slotStates;
  JexSizeT slotSize;
  JexSizeT slotStride;
  int32_t slotCount;
  uint8_t* slots;
} JexSlotQueue;

// slotCount 1 to JEX_RING_MAX_CAPACITY; null when out of range or when the
// storage cannot be allocated.
JexSlotQueue* JexSlotQueueConstruct(JexSlotQueue* queue, JexSizeT slotSize, JexSizeT slotCount,
                                    JexAllocator* allocator);
void JexSlotQueueDestruct(JexSlotQueue* queue);
// Producer side. False when n exceeds the slot size or when every slot holds
// a message not yet taken (the message is dropped; the queue is unchanged).
bool JexSlotQueuePush(JexSlotQueue* queue, const void* data, JexSizeT n);
// Consumer side. *size gives out's capacity and receives the message length.
// False when no message is waiting or the capacity is below the slot size
// (the message then stays queued).
bool JexSlotQueuePop(JexSlotQueue* queue, void* out, JexSizeT* size);
// Whether a message is waiting for the reader.
bool JexSlotQueueHasMessage(const JexSlotQueue* queue);

#endif

// Single-producer, single-consumer rings. Each side publishes its own
// position with a release store (a compare-and-swap from the value it read),
// and reads the other side's position with an acquire load, so the bytes a
// position covers are visible before the position is.
#include "jex/os/jexring.h"

#include <string.h>

#include <atomic>

namespace {

inline int32_t Load(const int32_t& word) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(word)).load(std::memory_order_acquire);
}

// Publishes a new position; only its owning side ever changes it, so the
// swap fails only when the ring is misused by two producers or consumers.
inline bool Publish(int32_t& word, int32_t expected, int32_t value) {
  return std::atomic_ref<int32_t>(word).compare_exchange_strong(
      expected, value, std::memory_order_release, std::memory_order_relaxed);
}

inline JexSizeT Available(uint32_t read, uint32_t write, uint32_t capacity) {
  return write >= read ? write - read : capacity - read + write;
}

}  // namespace

JexByteRing* JexByteRingConstruct(JexByteRing* ring, JexSizeT capacity, const char* name,
                                  JexAllocator* allocator) {
  ring->allocator = allocator;
  ring->readPosition = 0;
  ring->writePosition = 0;
  ring->capacity = 0;
  ring->data = nullptr;
  JexStringConstructDefault(&ring->name, allocator);
  if (capacity == 0 || capacity > JEX_RING_MAX_CAPACITY) return nullptr;
  if (name != nullptr && JexStringAssignCStr(&ring->name, name) == nullptr) return nullptr;
  ring->data = (uint8_t*)JexAllocatorAllocateArray(allocator, capacity, 1);
  if (ring->data == nullptr) {
    JexStringDestruct(&ring->name);
    JexStringConstructDefault(&ring->name, allocator);
    return nullptr;
  }
  ring->capacity = (int32_t)capacity;
  return ring;
}

void JexByteRingDestruct(JexByteRing* ring) {
  if (ring->data != nullptr)
    JexAllocatorDeallocate(ring->allocator, ring->data, (JexSizeT)ring->capacity);
  ring->data = nullptr;
  ring->capacity = 0;
  ring->readPosition = 0;
  ring->writePosition = 0;
  JexStringDestruct(&ring->name);
}

bool JexByteRingWrite(JexByteRing* ring, const void* data, JexSizeT n) {
  if (n == 0) return true;
  uint32_t capacity = (uint32_t)ring->capacity;
  if (n >= capacity) return false;
  uint32_t p = (uint32_t)ring->writePosition;
  uint32_t r = (uint32_t)Load(ring->readPosition);
  JexSizeT free = capacity - 1 - Available(r, p, capacity);
  if (n > free) return false;
  const uint8_t* bytes = (const uint8_t*)data;
  JexSizeT first = capacity - p;
  if (first >= n) {
    memcpy(ring->data + p, bytes, n);
  } else {
    memcpy(ring->data + p, bytes, first);
    memcpy(ring->data, bytes + first, n - first);
  }
  uint32_t q = (uint32_t)(((uint64_t)p + n) % capacity);
  return Publish(ring->writePosition, (int32_t)p, (int32_t)q);
}

JexSizeT JexByteRingRead(JexByteRing* ring, void* out, JexSizeT maximum) {
  uint32_t capacity = (uint32_t)ring->capacity;
  if (capacity == 0 || maximum == 0) return 0;
  uint32_t r = (uint32_t)ring->readPosition;
  uint32_t w = (uint32_t)Load(ring->writePosition);
  JexSizeT n = Available(r, w, capacity);
  if (n > maximum) n = maximum;
  if (n == 0) return 0;
  uint8_t* bytes = (uint8_t*)out;
  JexSizeT first = capacity - r;
  if (first >= n) {
    memcpy(bytes, ring->data + r, n);
  } else {
    memcpy(bytes, ring->data + r, first);
    memcpy(bytes + first, ring->data, n - first);
  }
  uint32_t next = (uint32_t)(((uint64_t)r + n) % capacity);
  if (!Publish(ring->readPosition, (int32_t)r, (int32_t)next)) return 0;
  return n;
}

JexSizeT JexByteRingGetAvailable(const JexByteRing* ring) {
  uint32_t capacity = (uint32_t)ring->capacity;
  if (capacity == 0) return 0;
  return Available((uint32_t)Load(ring->readPosition), (uint32_t)Load(ring->writePosition),
                   capacity);
}

void JexByteRingReset(JexByteRing* ring) {
  std::atomic_ref<int32_t>(ring->readPosition).store(0, std::memory_order_release);
  std::atomic_ref<int32_t>(ring->writePosition).store(0, std::memory_order_release);
}

JexSlotQueue* JexSlotQueueConstruct(JexSlotQueue* queue, JexSizeT slotSize, JexSizeT slotCount,
                                    JexAllocator* allocator) {
  queue->allocator = allocator;
  queue->writeIndex = 0;
  queue->readIndex = 0;
  queue->slotStates = nullptr;
  queue->slotSize = slotSize;
  queue->slotStride = slotSize + 8;
  queue->slotCount = 0;
  queue->slots = nullptr;
  JexSizeT stride;
  if (slotCount == 0 || slotCount > JEX_RING_MAX_CAPACITY ||
      !JexAllocatorArrayBytes(allocator, 1, slotSize, 8, &stride))
    return nullptr;
  queue->slotStates = (int32_t*)JexAllocatorAllocateArray(allocator, slotCount, sizeof(int32_t));
  if (queue->slotStates == nullptr) return nullptr;
  queue->slots = (uint8_t*)JexAllocatorAllocateArray(allocator, slotCount, stride);
  if (queue->slots == nullptr) {
    JexAllocatorDeallocateArray(allocator, queue->slotStates, slotCount, sizeof(int32_t));
    queue->slotStates = nullptr;
    return nullptr;
  }
  for (JexSizeT i = 0; i < slotCount; ++i) queue->slotStates[i] = JEX_SLOTQUEUE_SLOT_FREE;
  queue->slotCount = (int32_t)slotCount;
  return queue;
}

void JexSlotQueueDestruct(JexSlotQueue* queue) {
  JexSizeT count = (JexSizeT)queue->slotCount;
  if (queue->slots != nullptr)
    JexAllocatorDeallocate(queue->allocator, queue->slots, count * queue->slotStride);
  if (queue->slotStates != nullptr)
    JexAllocatorDeallocate(queue->allocator, queue->slotStates, count * sizeof(int32_t));
  queue->slots = nullptr;
  queue->slotStates = nullptr;
  queue->slotCount = 0;
}

// The writer looks at the slot under its own index: a slot still holding a
// message means the queue is full. The index moves on only after a message
// was stored, so a refused push leaves the queue exactly as it was and the
// messages keep their order.
bool JexSlotQueuePush(JexSlotQueue* queue, const void* data, JexSizeT n) {
  if (n > queue->slotSize || queue->slotCount == 0) return false;
  int32_t index = queue->writeIndex;
  int32_t& state = queue->slotStates[index];
  if (Load(state) != JEX_SLOTQUEUE_SLOT_FREE) return false;
  uint8_t* slot = queue->slots + (JexSizeT)index * queue->slotStride;
  uint64_t length = n;
  memcpy(slot, &length, sizeof length);
  if (n != 0) memcpy(slot + 8, data, n);
  if (!Publish(state, JEX_SLOTQUEUE_SLOT_FREE, JEX_SLOTQUEUE_SLOT_FILLED)) return false;
  int32_t next = index + 1 == queue->slotCount ? 0 : index + 1;
  Publish(queue->writeIndex, index, next);
  return true;
}

// The reader goes by the state of the slot under its own index, never by
// comparing indices, so a full queue reads as full.
bool JexSlotQueuePop(JexSlotQueue* queue, void* out, JexSizeT* size) {
  if (queue->slotCount == 0) return false;
  int32_t index = queue->readIndex;
  int32_t& state = queue->slotStates[index];
  if (Load(state) != JEX_SLOTQUEUE_SLOT_FILLED) return false;
  if (*size < queue->slotSize) return false;
  const uint8_t* slot = queue->slots + (JexSizeT)index * queue->slotStride;
  uint64_t length = 0;
  memcpy(&length, slot, sizeof length);
  if (length > queue->slotSize) length = queue->slotSize;
  if (length != 0) memcpy(out, slot + 8, (JexSizeT)length);
  *size = (JexSizeT)length;
  int32_t next = index + 1 == queue->slotCount ? 0 : index + 1;
  Publish(queue->readIndex, index, next);
  Publish(state, JEX_SLOTQUEUE_SLOT_FILLED, JEX_SLOTQUEUE_SLOT_FREE);
  return true;
}

bool JexSlotQueueHasMessage(const JexSlotQueue* queue) {
  if (queue->slotCount == 0) return false;
  return Load(queue->slotStates[Load(queue->readIndex)]) == JEX_SLOTQUEUE_SLOT_FILLED;
}

#include "jex/utils/jexmediaframepool.h"

#include <atomic>
#include <new>

namespace {

// Bounded multi-producer, multi-consumer queue of pointers (sequence numbers
// per slot), so that frames are taken and released on any thread without a
// lock.
struct PointerQueue {
  struct Slot {
    std::atomic<uint64_t> sequence;
    void* value;
  };
  Slot* slots;
  uint64_t capacity;
  alignas(64) std::atomic<uint64_t> head;
  alignas(64) std::atomic<uint64_t> tail;
};

bool QueueConstruct(PointerQueue* q, uint64_t capacity, JexAllocator* allocator) {
  q->capacity = capacity;
  q->head.store(0);
  q->tail.store(0);
  q->slots = nullptr;
  if (capacity == 0) return true;
  q->slots = (PointerQueue::Slot*)JexAllocatorAllocateArray(allocator, capacity,
                                                            sizeof(PointerQueue::Slot));
  if (q->slots == nullptr) return false;
  for (uint64_t i = 0; i < capacity; ++i) {
    new (&q->slots[i].sequence) std::atomic<uint64_t>(i);
    q->slots[i].value = nullptr;
  }
  return true;
}

void QueueDestruct(PointerQueue* q, JexAllocator* allocator) {
  if (q->slots != nullptr)
    JexAllocatorDeallocateArray(allocator, q->slots, q->capacity, sizeof(PointerQueue::Slot));
  q->slots = nullptr;
}

bool QueuePush(PointerQueue* q, void* value) {
  if (q->capacity == 0) return false;
  uint64_t pos = q->tail.load(std::memory_order_relaxed);
  for (;;) {
    PointerQueue::Slot* slot = &q->slots[pos % q->capacity];
    uint64_t seq = slot->sequence.load(std::memory_order_acquire);
    int64_t diff = (int64_t)seq - (int64_t)pos;
    if (diff == 0) {
      if (q->tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        slot->value = value;
        slot->sequence.store(pos + 1, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      return false;  // full
    } else {
      pos = q->tail.load(std::memory_order_relaxed);
    }
  }
}

void* QueuePop(PointerQueue* q) {
  if (q->capacity == 0) return nullptr;
  uint64_t pos = q->head.load(std::memory_order_relaxed);
  for (;;) {
    PointerQueue::Slot* slot = &q->slots[pos % q->capacity];
    uint64_t seq = slot->sequence.load(std::memory_order_acquire);
    int64_t diff = (int64_t)seq - (int64_t)(pos + 1);
    if (diff == 0) {
      if (q->head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        void* value = slot->value;
        slot->sequence.store(pos + q->capacity, std::memory_order_release);
        return value;
      }
    } else if (diff < 0) {
      return nullptr;  // empty
    } else {
      pos = q->head.load(std::memory_order_relaxed);
    }
  }
}

struct FramePoolCore {
  PointerQueue records;  // idle records
  std::atomic<uint64_t> idle;
  JexSizeT objectSize;
  JexMediaFramePoolDestroy destroy;
  JexAllocator* allocator;
};

// The part of a record before its object. The handle's allocator is the
// record's own, which serves the one count block from the record; the
// count block's release is the last step of a handle's life, so that is
// where the record goes back to the pool.
struct alignas(16) FrameRecord {
  JexSharedPtrRefCount count;
  JexAllocator countAllocator;
  JexSharedPtr core;  // while the frame is out
};

FrameRecord* RecordOfObject(void* object) { return (FrameRecord*)object - 1; }
void* ObjectOfRecord(FrameRecord* record) { return record + 1; }
FramePoolCore* CoreOf(const JexSharedPtr* core) { return (FramePoolCore*)JexSharedPtrGet(core); }

void FreeRecord(FramePoolCore* core, FrameRecord* record, bool built) {
  if (built) core->destroy(ObjectOfRecord(record));
  record->~FrameRecord();
  JexAllocatorDeallocate(core->allocator, record, sizeof(FrameRecord) + core->objectSize);
}

void DeleteFramePoolCore(void* object, JexAllocator* allocator) {
  auto* core = (FramePoolCore*)object;
  while (void* record = QueuePop(&core->records)) FreeRecord(core, (FrameRecord*)record, true);
  QueueDestruct(&core->records, core->allocator);
  core->~FramePoolCore();
  JexAllocatorDeallocate(allocator, core, sizeof *core);
}

void* RecordAllocate(JexAllocator* allocator, JexSizeT size) {
  auto* record = (FrameRecord*)allocator->context;
  return size == sizeof record->count ? &record->count : nullptr;  // a handle asks for nothing else
}

// The count block's release: the record is idle from here on.
void RecordDeallocate(JexAllocator* allocator, void* pointer, JexSizeT size) {
  (void)pointer;
  (void)size;
  auto* record = (FrameRecord*)allocator->context;
  FramePoolCore* core = CoreOf(&record->core);
  // The core's handle leaves the record before the record is queued: from
  // then on another thread may take the record and fill it. The handle
  // goes last, since it may free the core.
  JexSharedPtr handle = record->core;
  JexSharedPtrConstructDefault(&record->core);
  if (QueuePush(&core->records, record))
    core->idle.fetch_add(1);
  else
    FreeRecord(core, record, true);
  JexSharedPtrDestruct(&handle);
}

// The last strong reference went: what the frame holds goes now, as a new
// frame's destruction would drop it.
void EmptyObject(void* object, JexAllocator* allocator) {
  (void)allocator;
  JexPropertiesClear(&((JexMediaFrame*)object)->properties);
}

}  // namespace

JexSharedPtr* JexMediaFramePoolCoreConstruct(JexSharedPtr* core, JexSizeT objectSize,
                                             uint64_t capacity, JexMediaFramePoolDestroy destroy,
                                             JexAllocator* allocator) {
  if (objectSize > ((JexSizeT)1 << 30)) return nullptr;
  auto* c = (FramePoolCore*)JexAllocatorAllocate(allocator, sizeof(FramePoolCore));
  if (c == nullptr) return nullptr;
  new (c) FramePoolCore();
  c->idle.store(0);
  c->objectSize = (objectSize + 15) & ~(JexSizeT)15;
  c->destroy = destroy;
  c->allocator = allocator;
  if (QueueConstruct(&c->records, capacity, allocator)) {
    if (JexSharedPtrConstruct(core, c, allocator, &DeleteFramePoolCore) != nullptr) return core;
    QueueDestruct(&c->records, allocator);
  }
  c->~FramePoolCore();
  JexAllocatorDeallocate(allocator, c, sizeof *c);
  return nullptr;
}

void* JexMediaFramePoolCoreTake(const JexSharedPtr* core, bool* fresh) {
  FramePoolCore* c = CoreOf(core);
  if (c == nullptr) return nullptr;
  auto* record = (FrameRecord*)QueuePop(&c->records);
  *fresh = record == nullptr;
  if (record != nullptr) {
    c->idle.fetch_sub(1);
    return ObjectOfRecord(record);
  }
  record = (FrameRecord*)JexAllocatorAllocate(c->allocator, sizeof(FrameRecord) + c->objectSize);
  if (record == nullptr) return nullptr;
  new (record) FrameRecord();
  record->countAllocator.allocate = &RecordAllocate;
  record->countAllocator.deallocate = &RecordDeallocate;
  record->countAllocator.maximumSize = sizeof record->count;
  record->countAllocator.context = record;
  JexSharedPtrConstructDefault(&record->core);
  return ObjectOfRecord(record);
}

void JexMediaFramePoolCoreDiscard(const JexSharedPtr* core, void* object, bool built) {
  FreeRecord(CoreOf(core), RecordOfObject(object), built);
}

void JexMediaFramePoolCoreHandOut(const JexSharedPtr* core, void* object, JexSharedPtr* handle) {
  FrameRecord* record = RecordOfObject(object);
  JexSharedPtrConstructCopy(&record->core, core);
  JexSharedPtr made;
  JexSharedPtrConstruct(&made, object, &record->countAllocator, &EmptyObject);
  JexSharedPtrAssign(handle, &made);
  JexSharedPtrDestruct(&made);
}

uint64_t JexMediaFramePoolCoreGetIdleCount(const JexSharedPtr* core) {
  FramePoolCore* c = CoreOf(core);
  return c != nullptr ? c->idle.load() : 0;
}

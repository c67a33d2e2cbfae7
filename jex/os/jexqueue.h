// A bounded first-in, first-out queue of pointers for handing work between
// threads, with a one-way stop that releases every waiter.
#ifndef JEX_OS_JEXQUEUE_H
#define JEX_OS_JEXQUEUE_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexcondition.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"

typedef enum JexQueueStatus {
  JEX_QUEUESTATUS_Ok = 0,              // an item was returned
  JEX_QUEUESTATUS_Stopped = 1,         // an item was returned; the queue is stopped
  JEX_QUEUESTATUS_Empty = 2,           // no item (only from JexQueueTryPop)
  JEX_QUEUESTATUS_StoppedAndEmpty = 3  // no item, and there will be none
} JexQueueStatus;

// "OK", "Stopped", "Empty", "Stopped and empty"; "Invalid queue status" for
// any other value.
const char* JexQueueStatusGetName(JexQueueStatus status);

// The ring has one slot more than the capacity; read == write means empty,
// write one slot behind read (cyclically) means full. The queue stores the
// pointers only and never frees or inspects the items.
struct JexQueue {
  JexCriticalSection lock;
  JexCondition notEmpty;  // consumers wait here
  JexCondition notFull;   // producers wait here
  void** ring;
  JexSizeT slotCount;  // capacity + 1
  JexSizeT readPosition;
  JexSizeT writePosition;
  bool stopped;
  JexAllocator* allocator;
};

// Null when the lock, the conditions or the storage cannot be made.
JexQueue* JexQueueConstruct(JexQueue* queue, JexSizeT capacity, JexAllocator* allocator);
// Items still queued are the owner's business.
void JexQueueDestruct(JexQueue* queue);

// Waits while the queue is full; false if it is or becomes stopped.
bool JexQueuePush(JexQueue* queue, void* item);
// False at once when the queue is full or stopped.
bool JexQueueTryPush(JexQueue* queue, void* item);
// Never waits: a full queue gives up its oldest item to make room, which
// *replaced receives (null when there was room); false (nothing taken,
// *replaced null) when the queue is stopped or of capacity 0. For queues where a fresh item
// is worth more than a stale one, such as frames on their way to an
// encoder.
bool JexQueuePushReplacingOldest(JexQueue* queue, void* item, void** replaced);
// Waits while the queue is empty and not stopped. Ok or Stopped with an
// item; StoppedAndEmpty without one (the out item is then not written).
JexQueueStatus JexQueuePop(JexQueue* queue, void** item);
// Never waits: as Pop, and Empty for an empty queue that is not stopped.
JexQueueStatus JexQueueTryPop(JexQueue* queue, void** item);
// The oldest item without removing it; false (out item not written) when
// the queue is empty.
bool JexQueuePeek(JexQueue* queue, void** item);
// One way: producers fail from now on, consumers drain what is left.
void JexQueueStop(JexQueue* queue);
JexSizeT JexQueueGetSize(JexQueue* queue);
bool JexQueueIsFull(JexQueue* queue);
bool JexQueueIsStopped(JexQueue* queue);

// The JexQueue entry of the JexOs module table: registers "JexQueue" and,
// for the typed frame FIFOs of the video pipeline, "JexFifo".
bool JexQueueInitialize(void);
void JexQueueUninitialize(void);
// The "JexFifo" category, or JEX_LOGCATEGORY_INVALID before the module runs.
JexLogCategory JexQueueGetFifoLogCategory(void);

#endif

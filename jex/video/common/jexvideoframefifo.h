// A bounded first-in first-out queue of video frames between threads.
//
// Each queued entry is a share of its frame. Producers block while the
// queue is full (or drop the oldest frame with ForcePush), consumers while it
// is empty; Stop releases every waiter, after which pushes fail and pops
// drain what is left. One lock serialises every operation; a frame dropped
// by ForcePush is released under it.
#ifndef JEX_VIDEO_COMMON_JEXVIDEOFRAMEFIFO_H
#define JEX_VIDEO_COMMON_JEXVIDEOFRAMEFIFO_H

#include "jex/os/jexcondition.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexqueue.h"
#include "jex/video/common/jexvideoframe.h"

struct JexFifo_JexVideoFrame {
  JexCriticalSection lock;  // guards everything below
  JexCondition notEmpty;    // consumers wait here
  JexCondition notFull;     // producers wait here
  JexVideoFrame* ring;      // capacity + 1 slots; read == write means empty
  JexSizeT slotCount;
  JexSizeT readPosition;
  JexSizeT writePosition;
  JexSizeT capacity;
  bool stopped;
  JexAllocator* allocator;
};

// Null when capacity is 0 or the lock, conditions or storage cannot be made.
JexFifo_JexVideoFrame* JexFifo_JexVideoFrameConstruct(JexFifo_JexVideoFrame* q, JexSizeT capacity,
                                                      JexAllocator* allocator);
// Releases every queued frame.
void JexFifo_JexVideoFrameDestruct(JexFifo_JexVideoFrame* q);
// Waits while full; false when the queue is or becomes stopped.
bool JexFifo_JexVideoFramePush(JexFifo_JexVideoFrame* q, const JexVideoFrame* item);
// False when stopped or full.
bool JexFifo_JexVideoFrameTryPush(JexFifo_JexVideoFrame* q, const JexVideoFrame* item);
// Drops the oldest frame when full; false only when stopped.
bool JexFifo_JexVideoFrameForcePush(JexFifo_JexVideoFrame* q, const JexVideoFrame* item);
// Waits while empty and running. item must hold a frame; it is assigned the
// oldest one (status Ok, or Stopped after Stop) or left alone (StoppedAndEmpty).
JexQueueStatus JexFifo_JexVideoFramePop(JexFifo_JexVideoFrame* q, JexVideoFrame* item);
// As Pop without waiting; Empty when a running queue has nothing.
JexQueueStatus JexFifo_JexVideoFrameTryPop(JexFifo_JexVideoFrame* q, JexVideoFrame* item);
// Assigns the oldest frame to item and leaves it queued; false when empty.
bool JexFifo_JexVideoFramePeek(JexFifo_JexVideoFrame* q, JexVideoFrame* item);
void JexFifo_JexVideoFrameStop(JexFifo_JexVideoFrame* q);
JexSizeT JexFifo_JexVideoFrameGetSize(JexFifo_JexVideoFrame* q);
JexSizeT JexFifo_JexVideoFrameGetCapacity(JexFifo_JexVideoFrame* q);
bool JexFifo_JexVideoFrameIsFull(JexFifo_JexVideoFrame* q);
bool JexFifo_JexVideoFrameIsStopped(JexFifo_JexVideoFrame* q);

#endif

// Private: what the timer and the timer manager sources share (the log
// category and the lane heap). Included only by jextimer*.cpp.
#ifndef JEX_OS_JEXTIMER_IMPL_H
#define JEX_OS_JEXTIMER_IMPL_H

#include "jex/os/jexlog.h"
#include "jex/os/jextimermanager.h"

JexLogCategory JexTimerGetLogCategory_(void);

// Seconds and nanoseconds of a time, for the "%lld.%09ld" log form.
#define JEX_TIMER_SECONDS_(t) ((long long)((t) / JEX_TIME_NANOSECONDS_PER_SECOND))
#define JEX_TIMER_NANOS_(t) ((long)((t) % JEX_TIME_NANOSECONDS_PER_SECOND))

inline JexTimerBlock** JexTimerHeapBegin_(JexTimerManagerLane* lane) {
  return reinterpret_cast<JexTimerBlock**>(lane->heap.begin);
}
inline JexSizeT JexTimerHeapSize_(const JexTimerManagerLane* lane) {
  return (JexSizeT)(lane->heap.end - lane->heap.begin);
}
inline JexTimerBlock* JexTimerHeapFirst_(JexTimerManagerLane* lane) {
  return JexTimerHeapSize_(lane) == 0 ? nullptr : JexTimerHeapBegin_(lane)[0];
}

// Makes room for one more block: doubles the storage (2 when empty) when
// it is full. False when it cannot grow; the heap is then unchanged.
bool JexTimerHeapReserveOne_(JexTimerManagerLane* lane);
// Appends the block (room must have been made) and sifts it up: a block
// rises only above parents with a strictly later expiry.
void JexTimerHeapPush_(JexTimerManagerLane* lane, JexTimerBlock* block);
// Removes the block at the given position and restores the heap order.
void JexTimerHeapRemove_(JexTimerManagerLane* lane, JexSizeT position);

// Whether the calling thread is inside JexTimerManagerExecute on the lane.
inline bool JexTimerLaneIsCurrent_(const JexTimerManagerLane* lane) {
  return lane->executing && JexThreadIdIsCurrent(lane->executingThread);
}

#endif

// Private to the log core and its tests.
#ifndef JEX_OS_JEXLOG_IMPL_H
#define JEX_OS_JEXLOG_IMPL_H

#include "jex/os/jexlog.h"

// Puts another allocator in place of the log's own heap; takes effect the
// next time the log state is built. Null restores the heap.
void JexLogSetHeapForTesting_(JexAllocator* heap);
// Whether the log state exists (built by the first start or registration).
bool JexLogIsBuiltForTesting_(void);
// Frees the log state and forgets the start count, as after the last stop.
void JexLogResetForTesting_(void);

// Attaches a companion (the keyed hash of jexloghash.cpp) to the log state:
// runs attach under the log's build lock while the state exists and, when
// attach succeeds, keeps release, which the log calls under the same lock
// when it frees its state. One companion at a time (true at once when the
// same release is attached already); false when the state does not exist,
// another companion is attached, or attach fails.
bool JexLogAttach_(bool (*attach)(void), void (*release)(void));

#endif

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

#endif

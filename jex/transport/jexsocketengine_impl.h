// Private: the wait of the socket engine over the system's poll records.
#ifndef JEX_TRANSPORT_JEXSOCKETENGINE_IMPL_H
#define JEX_TRANSPORT_JEXSOCKETENGINE_IMPL_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextime.h"
#include "jex/transport/jexsocketstatus.h"

// Event bits of a wait entry.
#define JEX_SOCKETWAIT_READ 1u
#define JEX_SOCKETWAIT_WRITE 2u
#define JEX_SOCKETWAIT_ERROR 4u  // error or hang-up (reported whether asked or not)

void* JexSocketWaitBlockAllocate_(JexAllocator* allocator, JexSizeT count);
void JexSocketWaitBlockFree_(JexAllocator* allocator, void* block, JexSizeT count);
void JexSocketWaitSet_(void* block, JexSizeT index, int32_t handle, uint32_t events);
uint32_t JexSocketWaitGet_(const void* block, JexSizeT index);
// Waits on the first count entries for at most timeout nanoseconds (-1
// without limit); the number of ready entries, or -1 with *status set.
int64_t JexSocketWait_(void* block, JexSizeT count, JexTime timeout, JexSocketStatus* status);

#endif

// The socket engine's wait: ppoll over an array of pollfd records, so that
// descriptors of any number can be watched.
#include <errno.h>
#include <poll.h>
#include <time.h>

#include "jex/transport/jexsocket.h"
#include "jex/transport/jexsocketengine_impl.h"

// Builds and reads an array of pollfd records behind an opaque block and waits on it with ppoll. A
// caller allocates the block, fills its entries with JexSocketWaitSet_, waits, then reads each
// entry's result with JexSocketWaitGet_.
void* JexSocketWaitBlockAllocate_(JexAllocator* allocator, JexSizeT count) {
  // Dividing the limit keeps the product on the next line from overflowing.
  if (count > allocator->maximumSize / sizeof(pollfd)) return nullptr;
  return JexAllocatorAllocate(allocator, count * sizeof(pollfd));
}

void JexSocketWaitBlockFree_(JexAllocator* allocator, void* block, JexSizeT count) {
  // count must be the one allocated with, as the block's size is worked out from it again.
  if (block != nullptr) JexAllocatorDeallocate(allocator, block, count * sizeof(pollfd));
}

void JexSocketWaitSet_(void* block, JexSizeT index, int32_t handle, uint32_t events) {
  pollfd* p = (pollfd*)block + index;
  p->fd = handle;
  p->events = (short)(((events & JEX_SOCKETWAIT_READ) != 0 ? POLLIN : 0) |
                      ((events & JEX_SOCKETWAIT_WRITE) != 0 ? POLLOUT : 0));
  // Cleared so that a read before the next wait shows no event.
  p->revents = 0;
}

uint32_t JexSocketWaitGet_(const void* block, JexSizeT index) {
  const pollfd* p = (const pollfd*)block + index;
  uint32_t r = 0;
  if ((p->revents & (POLLIN | POLLPRI)) != 0) r |= JEX_SOCKETWAIT_READ;
  if ((p->revents & POLLOUT) != 0) r |= JEX_SOCKETWAIT_WRITE;
  if ((p->revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) r |= JEX_SOCKETWAIT_ERROR;
  return r;
}

int64_t JexSocketWait_(void* block, JexSizeT count, JexTime timeout, JexSocketStatus* status) {
  timespec t;
  timespec* tp = nullptr;
  if (timeout >= 0) {
    // 1500000000 ns becomes 1 s and 500000000 ns; a negative timeout leaves tp null, which waits
    // without limit.
    t.tv_sec = (time_t)(timeout / 1000000000);
    t.tv_nsec = (long)(timeout % 1000000000);
    tp = &t;
  }
  int n = ppoll((pollfd*)block, (nfds_t)count, tp, nullptr);
  if (n < 0) {
    *status = JexSocketGetLastStatus();
    return -1;
  }
  *status = JEX_SOCKETSTATUS_OK;
  return n;
}

// The listener scheme every endpoint family follows, the process-wide log
// listener sink, and the code mappings of the small relays.
//
// Model. A family is one record of callback pointers with its own
// JexRwLock. Registration stores the pointers under the write lock; a relay
// tries the read lock (never blocking), calls the stored pointer on the
// raising thread and releases it. A relay that finds a writer there drops
// its event. Because the write lock waits for other threads' running relays,
// no callback of a family runs on another thread once its unregistration
// returns; a callback may register or unregister its own family (its read
// hold does not make the write lock wait for itself). Relays never hold
// another lock while they call out.
//
// "No lock" families keep each pointer as an atomic: a concurrent reader
// sees the old or the new pointer, never a torn one.
//
// Log sink. One process-wide sink hands log records to one owner (the
// endpoint that started it). A record logged inside the owner's callback,
// on the same thread, is not handed to it again, so a callback that logs
// cannot recurse without end. Only the owner that started the sink stops
// it; a stop by another endpoint changes nothing.
#ifndef JEX_ZELKACLIENT_CORE_ZELKALISTENERS_H
#define JEX_ZELKACLIENT_CORE_ZELKALISTENERS_H

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/os/jexallocator.h"

// The families' lock: a reader/writer gate whose readers never block and
// take no lock. TryRead fails while a writer holds or waits for the gate
// (also on the writing thread). WriteLock excludes other writers, closes
// the gate at once and then waits until no other thread holds a read, but
// a thread that holds a read itself (a callback registering its own
// family) proceeds at once, and lends its reads while it waits for another
// writer: it must not wait for itself or for a writer that waits for it.
// So an unregistration returns once every relay of the family on other
// threads has ended or is itself registering the family. Registrations are
// rare; the waits poll.
struct ZelkaListenerLock {
  std::atomic<uint32_t> state{0};  // bit 31: a writer; below: read holds of all threads
  std::atomic<int32_t> writer{0};  // held by the writing thread
  std::atomic<void*> writerThread{nullptr};  // the writing thread's hold table (re-entry)
  uint32_t writerDepth = 0;
};
bool ZelkaListenerLockTryRead(ZelkaListenerLock* lock);
void ZelkaListenerLockReadUnlock(ZelkaListenerLock* lock);
void ZelkaListenerLockWrite(ZelkaListenerLock* lock);
void ZelkaListenerLockWriteUnlock(ZelkaListenerLock* lock);

// A family with its lock; Callbacks is a record of function pointers
// (all null while nothing is registered).
template <typename Callbacks>
struct ZelkaListenerFamily {
  ZelkaListenerLock lock;
  Callbacks callbacks;
};

// Cannot fail; the allocator is kept for families that grow.
template <typename Callbacks>
ZelkaListenerFamily<Callbacks>* ZelkaListenerFamilyConstruct(ZelkaListenerFamily<Callbacks>* f,
                                                             JexAllocator*) {
  f->lock.state.store(0);
  f->lock.writer.store(0);
  f->lock.writerThread = nullptr;
  f->lock.writerDepth = 0;
  f->callbacks = Callbacks{};
  return f;
}

template <typename Callbacks>
void ZelkaListenerFamilyDestruct(ZelkaListenerFamily<Callbacks>*) {}

// Replaces the family's pointers (a null record clears them) under the
// write lock.
template <typename Callbacks>
void ZelkaListenerFamilyStore(ZelkaListenerFamily<Callbacks>* f, const Callbacks* callbacks) {
  ZelkaListenerLockWrite(&f->lock);
  f->callbacks = callbacks != nullptr ? *callbacks : Callbacks{};
  ZelkaListenerLockWriteUnlock(&f->lock);
}

// The relay: call(callbacks) runs under a read hold; false (nothing called)
// when a registration of the family is in progress.
template <typename Callbacks, typename Call>
bool ZelkaListenerFamilyRelay(ZelkaListenerFamily<Callbacks>* f, Call call) {
  if (!ZelkaListenerLockTryRead(&f->lock)) return false;
  call(f->callbacks);
  ZelkaListenerLockReadUnlock(&f->lock);
  return true;
}

// One pointer of a "no lock" family.
template <typename Function>
struct ZelkaListenerSlot {
  std::atomic<Function> function{nullptr};
  void Store(Function f) { function.store(f, std::memory_order_release); }
  Function Load() const { return function.load(std::memory_order_acquire); }
};

// The process-wide log listener sink. callback gets context and the
// framework's record on the logging thread. Start: true when the sink runs
// afterwards (a running sink, whoever started it, is left as it is); false
// when it cannot be built or the filter is refused (the sink then does not
// run). The sink starts at level "warning" when no filter is given.
typedef void (*ZelkaLogListenerFunc)(void* context, const JexLogRecord* record);
bool ZelkaClientLogListenerSinkStart(ZelkaLogListenerFunc callback, void* context,
                                     const char* filter, const void* owner);
// Stops the sink when owner started it; otherwise nothing happens. No
// callback of the sink runs on another thread once it returns.
void ZelkaClientLogListenerSinkStop(const void* owner);
// Whether the sink runs, and for whom (null when it does not).
const void* ZelkaClientLogListenerSinkGetOwner(void);

// The camera effect's error code as the application sees it: 0 to 7 and 9
// unchanged, 8 becomes 7, anything above 9 becomes 10.
int32_t ZelkaListenerMapCameraEffectError(int32_t code);
// A room media-failure reason kept when it is one of the count values of the
// enumeration (0 to count - 1), else unknownError.
int32_t ZelkaListenerMapReason(int32_t reason, int32_t count, int32_t unknownError);

#endif

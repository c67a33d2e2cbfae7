// Frame normalisation workers: the pool, delivery and the ordered send.
#include "jex/zelkaclient/devices/zelkaframenormalization.h"

#include <new>

#include "jex/os/jexlog.h"

namespace {

JexLogCategory NormalizationCategory() {
  return JexLogRegisterCategory("ZelkaFrameNormalization", "Frame normalisation workers");
}

// Upper limit for both semaphores of a worker. They start at 0, so a new worker blocks until
// something is released to it.
const int64_t kSemaphoreMaximum = 32768;

// Enters the section for the length of a scope, so the early returns in the functions below leave
// it too. The section must outlive the hold.
struct NormalizationHold {
  explicit NormalizationHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~NormalizationHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

}  // namespace

// The picture buffers given back, each holding its link while kept. The
// record lives while the item or a block it handed out does: `holds`
// counts the item and every block out.
struct ZelkaFrameNormalizationFrameCache {
  JexAllocator record;      // what the frames are built from; context: this
  JexAllocator* base;       // the item's allocator, which serves every block
  JexCriticalSection lock;  // the kept list and `closed`
  struct Kept {
    Kept* next;
    JexSizeT size;
  } * kept;
  JexSizeT keptCount;
  JexSizeT keptBytes;
  bool closed;  // the item is gone: nothing is kept any more
  std::atomic<JexSizeT> holds;
};

namespace {

// Shorter name for the record, which has to be declared outside the unnamed namespace because the
// item's public struct points to it.
typedef ZelkaFrameNormalizationFrameCache FrameCache;

// Blocks below this are records and small pictures: the base serves them
// directly, as before.
constexpr JexSizeT kPictureBytes = 64 * 1024;
// Enough for the frames of six 2160-line workers in flight (each an
// intermediate picture and its output) and a few the encoders still hold.
constexpr JexSizeT kKeptBuffers = 24;
// Both bounds apply, and the tighter one wins: with blocks of 16 MiB the bytes run out after 16
// buffers, with blocks of 1 MiB the count stops at 24.
constexpr JexSizeT kKeptBytes = (JexSizeT)256 * 1024 * 1024;

// Gives up one hold, and whoever drops the last one destroys the record. Never call it with the
// cache lock held, because the lock is destroyed here. The acquire-release decrement makes the
// work of earlier holders visible to the thread that frees.
void CacheRelease(FrameCache* c) {
  if (c->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  JexCriticalSectionDestruct(&c->lock);
  // Read before the destructor runs, since the record's memory goes back to this allocator
  // afterwards.
  JexAllocator* base = c->base;
  c->~FrameCache();
  JexAllocatorDeallocate(base, c, sizeof *c);
}

// Serves a picture-sized request from the kept list if a block of exactly that size is there,
// otherwise from the base. A reused block still holds its old content, with its first bytes
// overwritten by the link.
void* CacheAllocate(JexAllocator* a, JexSizeT size) {
  auto* c = static_cast<FrameCache*>(a->context);
  if (size < kPictureBytes) return JexAllocatorAllocate(c->base, size);
  void* block = nullptr;
  JexCriticalSectionEnter(&c->lock);
  // Walks the links themselves rather than the blocks, so unlinking the first block and one in the
  // middle is the same assignment.
  for (FrameCache::Kept** at = &c->kept; *at != nullptr; at = &(*at)->next) {
    // Only an exact match will do: the size given back later must be the one the base allocated.
    // After a change of resolution the old blocks therefore stay unused until a trim.
    if ((*at)->size != size) continue;
    block = *at;
    *at = (*at)->next;
    --c->keptCount;
    c->keptBytes -= size;
    break;
  }
  JexCriticalSectionLeave(&c->lock);
  // The base is called outside the lock, so a slow allocation does not hold up other workers.
  if (block == nullptr) block = JexAllocatorAllocate(c->base, size);
  // Relaxed is enough, because the caller reaches the record only while some other hold keeps it
  // alive. The matching release is at the end of CacheDeallocate.
  if (block != nullptr) c->holds.fetch_add(1, std::memory_order_relaxed);
  return block;
}

// Takes a picture block back: keeps it if the bounds allow, else frees it. The size must be the
// one passed to CacheAllocate, since size alone decides whether the block counted as a hold.
void CacheDeallocate(JexAllocator* a, void* block, JexSizeT size) {
  auto* c = static_cast<FrameCache*>(a->context);
  if (size < kPictureBytes) return JexAllocatorDeallocate(c->base, block, size);
  if (block == nullptr) return;
  JexCriticalSectionEnter(&c->lock);
  // Adds the new block before comparing, so the kept bytes never pass the bound. Once closed
  // nothing is kept, as no later trim would free it.
  bool keep = !c->closed && c->keptCount < kKeptBuffers && c->keptBytes + size <= kKeptBytes;
  if (keep) {
    // The link is written into the block itself, so keeping a buffer needs no memory. It fits
    // because every block here has at least kPictureBytes.
    auto* k = static_cast<FrameCache::Kept*>(block);
    k->next = c->kept;
    k->size = size;
    c->kept = k;
    ++c->keptCount;
    c->keptBytes += size;
  }
  JexCriticalSectionLeave(&c->lock);
  if (!keep) JexAllocatorDeallocate(c->base, block, size);
  // Must come last: if the item is gone and this was the last block out, the record and its lock
  // no longer exist after this call.
  CacheRelease(c);
}

// Frees the kept blocks; with close, keeps none from now on.
void CacheTrim(FrameCache* c, bool close) {
  // Detaches the whole list under the lock and frees it afterwards, so workers can go on using the
  // cache while the base takes the blocks back.
  JexCriticalSectionEnter(&c->lock);
  FrameCache::Kept* k = c->kept;
  c->kept = nullptr;
  c->keptCount = 0;
  c->keptBytes = 0;
  if (close) c->closed = true;
  JexCriticalSectionLeave(&c->lock);
  while (k != nullptr) {
    // The link lies inside the block about to be freed, so it is read first.
    FrameCache::Kept* next = k->next;
    JexAllocatorDeallocate(c->base, k, k->size);
    k = next;
  }
}

// Builds an empty cache with one hold, the item's own, which ItemDestruct releases. Returns null,
// with nothing left allocated, if memory or the lock cannot be had.
FrameCache* CacheConstruct(JexAllocator* base) {
  void* storage = JexAllocatorAllocate(base, sizeof(FrameCache));
  if (storage == nullptr) return nullptr;
  auto* c = new (storage) FrameCache();
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) {
    c->~FrameCache();
    JexAllocatorDeallocate(base, storage, sizeof(FrameCache));
    return nullptr;
  }
  c->record = {&CacheAllocate, &CacheDeallocate, base->maximumSize, c};
  c->base = base;
  c->kept = nullptr;
  c->keptCount = 0;
  c->keptBytes = 0;
  c->closed = false;
  c->holds.store(1, std::memory_order_relaxed);
  return c;
}

// Worker i of the list, or null when i is past the end, which is how an empty pool shows itself to
// delivery. The caller holds the item lock.
ZelkaFrameNormalizationWorker* WorkerAt(ZelkaFrameNormalizationItem* item, JexSizeT i) {
  if (i >= JexVectorGetSize(&item->workers)) return nullptr;
  return static_cast<ZelkaFrameNormalizationWorker*>(item->workers.begin[i]);
}

// Builds a worker with its semaphores and its thread, not yet started.
ZelkaFrameNormalizationWorker* WorkerConstruct(ZelkaFrameNormalizationItem* item, int32_t index) {
  void* storage = JexAllocatorAllocate(item->allocator, sizeof(ZelkaFrameNormalizationWorker));
  if (storage == nullptr) return nullptr;
  auto* w = new (storage) ZelkaFrameNormalizationWorker();
  w->item = item;
  w->next = nullptr;
  w->allocator = item->allocator;
  w->index = index;
  w->hasFrame.store(false);
  w->ready.store(true);
  w->state.store(1);
  w->threadMade = 0;
  JexVideoFrameConstructDefault(&w->input, item->allocator);
  // Counts the semaphores made so far, so that a failure undoes just those: if the turn semaphore
  // fails, built is 1 and only the frame semaphore is destroyed; if the thread fails, it is 2 and
  // both are.
  int built = 0;
  bool ok = JexSemaphoreConstructWithCount(&w->frameSemaphore, 0, kSemaphoreMaximum) != nullptr &&
            ++built &&
            JexSemaphoreConstructWithCount(&w->turnSemaphore, 0, kSemaphoreMaximum) != nullptr &&
            ++built &&
            JexThreadConstruct(&w->thread, "Frame Normalization Thread",
                               JexThreadGetNormalPriority(), nullptr, &ZelkaFrameNormalizationRun,
                               w) != nullptr;
  if (ok) {
    w->threadMade = 1;
    return w;
  }
  switch (built) {
    case 2: JexSemaphoreDestruct(&w->turnSemaphore); [[fallthrough]];
    case 1: JexSemaphoreDestruct(&w->frameSemaphore); [[fallthrough]];
    default: break;
  }
  JexVideoFrameDestruct(&w->input);
  w->~ZelkaFrameNormalizationWorker();
  JexAllocatorDeallocate(item->allocator, w, sizeof *w);
  return nullptr;
}

// First half of a worker's end: tells it to stop and wakes it wherever it
// waits. Every worker of a pool is told before any is joined, since a
// running worker still passes the turn to its successor.
void WorkerSignalStop(ZelkaFrameNormalizationWorker* w) {
  // Stored before the releases: the worker reads the state again after each wait, so a wake-up
  // meant as a stop is not taken for a frame or a turn.
  w->state.store(0);
  JexSemaphoreRelease(&w->turnSemaphore);
  JexSemaphoreRelease(&w->frameSemaphore);
}

// Second half: joins the thread.
void WorkerJoin(ZelkaFrameNormalizationWorker* w) {
  if (w->threadMade) JexThreadDestruct(&w->thread);
  // Makes a second join do nothing, since WorkerDestruct joins again after ReleaseWorkers already
  // has.
  w->threadMade = 0;
}

// Last: frees a joined worker. A running worker still releases its
// successor's turn, so no semaphore goes before every thread is joined.
void WorkerDestruct(ZelkaFrameNormalizationWorker* w) {
  WorkerJoin(w);
  JexSemaphoreDestruct(&w->turnSemaphore);
  JexSemaphoreDestruct(&w->frameSemaphore);
  JexVideoFrameDestruct(&w->input);
  JexAllocator* a = w->allocator;
  w->~ZelkaFrameNormalizationWorker();
  JexAllocatorDeallocate(a, w, sizeof *w);
}

// Stops and frees every worker of the list, last first; the list is empty
// afterwards. Called without the item lock.
void ReleaseWorkers(JexVector<JexVoidPtr>* workers) {
  JexSizeT n = JexVectorGetSize(workers);
  for (JexSizeT i = n; i-- > 0;)
    WorkerSignalStop(static_cast<ZelkaFrameNormalizationWorker*>(workers->begin[i]));
  for (JexSizeT i = n; i-- > 0;)
    WorkerJoin(static_cast<ZelkaFrameNormalizationWorker*>(workers->begin[i]));
  for (JexSizeT i = n; i-- > 0;)
    WorkerDestruct(static_cast<ZelkaFrameNormalizationWorker*>(workers->begin[i]));
  JexVectorVoidPtrClear(workers);
}

// Takes an item apart, both for the last reference and for a construction that failed at its very
// end. The workers go first, because their callbacks read the owner and the item until they are
// joined.
void ItemDestruct(ZelkaFrameNormalizationItem* item) {
  JexAllocator* a = item->allocator;
  if (item->constructed) {
    item->constructed = 0;
    JexVector<JexVoidPtr> old;
    JexVectorVoidPtrConstructDefault(&old, a);
    {
      NormalizationHold hold(&item->lock);
      // Emptying the list under the lock makes a delivery from here on answer false, while the
      // joins below run without the lock.
      std::swap(old, item->workers);
      item->running = 0;
      item->workerCount = 0;
    }
    ReleaseWorkers(&old);
    JexVectorVoidPtrDestruct(&old);
    JexVectorVoidPtrDestruct(&item->workers);
    JexCriticalSectionDestruct(&item->lock);
    JexWeakVoidPtrDestruct(&item->owner);
    // Closing matters because frames handed on may still hold blocks: those are freed on return
    // instead of being put into a list nobody empties.
    CacheTrim(item->frameCache, true);
    CacheRelease(item->frameCache);  // gone once the last frame from it is
  }
  item->~ZelkaFrameNormalizationItem();
  JexAllocatorDeallocate(a, item, sizeof *item);
}

void NormalizationDeleter(void* object, JexAllocator*) {
  ItemDestruct(static_cast<ZelkaFrameNormalizationItem*>(object));
}

}  // namespace

// The highest limit is tested first, so 1440 lines get 3 workers and 900 lines get 1.
uint8_t ZelkaFrameNormalizationGetThreadCount(uint16_t height) {
  if (height >= 2160) return 6;
  if (height >= 1080) return 3;
  if (height > 720) return 1;
  return 0;
}

JexSharedVoidPtr* ZelkaFrameNormalizationItemConstruct(JexSharedVoidPtr* handle,
                                                       const JexWeakVoidPtr* owner,
                                                       JexAllocator* allocator) {
  // Done before anything can fail, so every error return leaves a valid, empty handle.
  JexSharedVoidPtrConstructDefault(handle);
  void* storage = JexAllocatorAllocate(allocator, sizeof(ZelkaFrameNormalizationItem));
  if (storage == nullptr) return nullptr;
  auto* item = new (storage) ZelkaFrameNormalizationItem();
  item->constructed = 0;
  item->allocator = allocator;
  item->workerCount = 0;
  item->nextWorker = 0;
  item->running = 0;
  item->normalizeCallback.store(nullptr);
  item->sendCallback.store(nullptr);
  item->framesTaken.store(0);
  item->framesDropped.store(0);
  item->framesSent.store(0);
  item->frameCache = nullptr;
  JexVectorVoidPtrConstructDefault(&item->workers, allocator);
  if (JexCriticalSectionConstruct(&item->lock) == nullptr) goto on_error_item;
  item->frameCache = CacheConstruct(allocator);
  if (item->frameCache == nullptr) goto on_error_lock;
  if (owner != nullptr)
    JexWeakVoidPtrConstructCopy(&item->owner, owner);
  else
    JexWeakVoidPtrConstructDefault(&item->owner);
  // Set only when every part exists. ItemDestruct takes the parts down only if it is set, and
  // ItemGet hides the item until then.
  item->constructed = 1;
  // Without its count block the item is still ours (the handle stays
  // empty).
  if (JexSharedVoidPtrConstruct(handle, item, allocator, &NormalizationDeleter) == nullptr) {
    ItemDestruct(item);
    return nullptr;
  }
  return handle;

on_error_lock:
  JexCriticalSectionDestruct(&item->lock);
on_error_item:
  JexVectorVoidPtrDestruct(&item->workers);
  item->~ZelkaFrameNormalizationItem();
  JexAllocatorDeallocate(allocator, item, sizeof *item);
  return nullptr;
}

ZelkaFrameNormalizationItem* ZelkaFrameNormalizationItemGet(const JexSharedVoidPtr* handle) {
  if (handle == nullptr) return nullptr;
  auto* item = static_cast<ZelkaFrameNormalizationItem*>(JexSharedVoidPtrGet(handle));
  return item != nullptr && item->constructed ? item : nullptr;
}

void ZelkaFrameNormalizationItemSetCallbacks(ZelkaFrameNormalizationItem* item,
                                             ZelkaFrameNormalizationNormalizeCallback normalize,
                                             ZelkaFrameNormalizationSendCallback send) {
  if (item == nullptr) return;
  // The lock orders concurrent setters only. Workers load each pointer separately, so a frame
  // normalised by the old callback may be sent by the new one.
  NormalizationHold hold(&item->lock);
  item->normalizeCallback.store(normalize);
  item->sendCallback.store(send);
}

JexAllocator* ZelkaFrameNormalizationItemGetFrameAllocator(ZelkaFrameNormalizationItem* item) {
  if (item == nullptr) return JexAllocatorGetDefault();
  return &item->frameCache->record;
}

JexSizeT ZelkaFrameNormalizationItemGetKeptFrameBuffers(ZelkaFrameNormalizationItem* item,
                                                        JexSizeT* bytes) {
  JexSizeT count = 0, total = 0;
  if (item != nullptr) {
    // Count and bytes are read under one lock, so they describe the same moment.
    JexCriticalSectionEnter(&item->frameCache->lock);
    count = item->frameCache->keptCount;
    total = item->frameCache->keptBytes;
    JexCriticalSectionLeave(&item->frameCache->lock);
  }
  if (bytes != nullptr) *bytes = total;
  return count;
}

void ZelkaFrameNormalizationItemClearCallbacks(ZelkaFrameNormalizationItem* item) {
  ZelkaFrameNormalizationItemSetCallbacks(item, nullptr, nullptr);
}

namespace {

// Replaces the whole pool instead of growing or shrinking it. Only the low 8 bits of count are
// used.
bool SetThreadCount(ZelkaFrameNormalizationItem* item, uint32_t count) {
  JexVector<JexVoidPtr> old;
  JexVectorVoidPtrConstructDefault(&old, item->allocator);
  {
    NormalizationHold hold(&item->lock);
    // Compares with the workers that really exist: if 6 were asked for and 5 could be made, asking
    // for 6 again rebuilds the pool.
    if ((uint8_t)count == item->workerCount) {
      JexVectorVoidPtrDestruct(&old);
      return true;
    }
    // Until the new workers start, a delivery finds no pool and answers false, so the owner
    // handles those frames itself.
    std::swap(old, item->workers);
    item->workerCount = 0;
    item->nextWorker = 0;
    item->running = 0;
  }
  // Joined outside the lock: a worker's send may be waiting on the owner.
  ReleaseWorkers(&old);
  JexVectorVoidPtrDestruct(&old);
  if ((uint8_t)count == 0) return true;
  return ZelkaFrameNormalizationStart(item, (uint8_t)count);
}

}  // namespace

bool ZelkaFrameNormalizationItemSetThreadCount(ZelkaFrameNormalizationItem* item, uint32_t count) {
  if (item == nullptr) return false;
  bool ok = SetThreadCount(item, count);
  // The capture stopped, its workers are gone: the kept buffers go too.
  if ((uint8_t)count == 0) CacheTrim(item->frameCache, false);
  return ok;
}

uint8_t ZelkaFrameNormalizationItemGetWorkerCount(ZelkaFrameNormalizationItem* item) {
  if (item == nullptr) return 0;
  NormalizationHold hold(&item->lock);
  return item->workerCount;
}

bool ZelkaFrameNormalizationItemFollowHeight(ZelkaFrameNormalizationItem* item, uint64_t height) {
  // Without the clamp the 16-bit cast would wrap: 65536 lines would become 0 and ask for no
  // workers, where 65535 asks for 6.
  return ZelkaFrameNormalizationItemSetThreadCount(
      item, ZelkaFrameNormalizationGetThreadCount((uint16_t)(height > 65535 ? 65535 : height)));
}

bool ZelkaFrameNormalizationStart(ZelkaFrameNormalizationItem* item, uint32_t count) {
  if (item == nullptr) return false;
  // Held until running is set, so no frame can be delivered to a pool whose ring is only half
  // linked.
  NormalizationHold hold(&item->lock);
  bool ok = true;
  for (uint32_t i = 0; i < count; ++i) {
    ZelkaFrameNormalizationWorker* w = WorkerConstruct(item, (int32_t)i);
    if (w == nullptr) {
      JEX_LOG_WARNING(NormalizationCategory(), "Normalization thread %u could not be made", i);
      continue;
    }
    JexVoidPtr p = w;
    if (!JexVectorVoidPtrPushBack(&item->workers, &p)) {
      // This worker never got into the list, so no later release would find it; it is freed here.
      WorkerSignalStop(w);
      WorkerDestruct(w);
      ok = false;
      continue;
    }
    ++item->workerCount;
  }
  JexSizeT n = JexVectorGetSize(&item->workers);
  for (JexSizeT i = 0; i < n; ++i) {
    ZelkaFrameNormalizationWorker* w = WorkerAt(item, i);
    // If worker 1 of 0, 1, 2 was skipped, the remaining two become 0 and 1. An index 0 must exist,
    // as that worker sends first without waiting for a turn.
    w->index = (int32_t)i;  // indices stay dense when a worker was skipped
    w->next = WorkerAt(item, (i + 1) % n);
  }
  // Threads start only after all links are set, because a worker follows next as soon as it has
  // finished its first frame.
  for (JexSizeT i = 0; i < n; ++i) JexThreadStart(&WorkerAt(item, i)->thread);
  item->running = 1;
  JEX_LOG_INFO(NormalizationCategory(), "Started with %d normalization threads", (int)count);
  return ok;
}

bool ZelkaFrameNormalizationItemAddVideoFrame(ZelkaFrameNormalizationItem* item,
                                              const JexVideoFrame* frame) {
  if (item == nullptr || frame == nullptr) return false;
  NormalizationHold hold(&item->lock);
  ZelkaFrameNormalizationWorker* w = WorkerAt(item, item->nextWorker);
  if (!item->running || w == nullptr) return false;
  // Pairs with the release store in the worker's loop: once ready reads true, the worker has
  // finished with input and it may be overwritten.
  if (!w->ready.load(std::memory_order_acquire)) {
    JEX_LOG_WARNING(NormalizationCategory(), "Nomalization thread is not ready. Falling behind.");
    item->framesDropped.fetch_add(1);
    // nextWorker stays where it is, so the next frame tries the same worker. Moving on would leave
    // this worker without a frame when its turn comes, and the ring would stall.
    return true;
  }
  if (JexVideoFrameAssign(&w->input, frame) == nullptr) {
    JEX_LOG_ERROR(NormalizationCategory(), "Failed to create copy of original frame.");
    item->framesDropped.fetch_add(1);
    return true;
  }
  w->hasFrame.store(true);
  w->ready.store(false);
  item->framesTaken.fetch_add(1);
  // Released after input and the flags are written, as the worker may wake at once.
  JexSemaphoreRelease(&w->frameSemaphore);
  // workerCount cannot be 0 here, since a worker was found above.
  item->nextWorker = (item->nextWorker + 1) % item->workerCount;
  return true;
}

void* ZelkaFrameNormalizationRun(JexThread*, void* argument) {
  auto* w = static_cast<ZelkaFrameNormalizationWorker*>(argument);
  ZelkaFrameNormalizationItem* item = w->item;
  JexVideoFrame output;
  if (JexVideoFrameConstructDefault(&output, w->allocator) == nullptr) {
    JEX_LOG_ERROR(NormalizationCategory(), "Failed to construct normalized frame.");
    return nullptr;
  }
  for (uint64_t n = 0; w->state.load() == 1; ++n) {
    JexSemaphoreWaitUntil(&w->frameSemaphore, INT64_MAX);
    // A stop also wakes this wait, and a frame delivered but not yet begun is then left;
    // WorkerDestruct drops its reference.
    if (w->state.load() != 1) break;
    ZelkaFrameNormalizationNormalizeCallback normalize = item->normalizeCallback.load();
    bool normalized = normalize != nullptr && normalize(&item->owner, &w->input, &output);
    // The slot is free again: the next frame may come while this one waits
    // for its turn to be sent.
    JexVideoFrame empty;
    JexVideoFrameConstructDefault(&empty, w->allocator);
    // Assigning an empty frame drops the reference to the captured picture now, not when the next
    // frame arrives.
    JexVideoFrameAssign(&w->input, &empty);
    JexVideoFrameDestruct(&empty);
    w->hasFrame.store(false);
    w->ready.store(true, std::memory_order_release);
    // Starts the ring: nobody has passed a turn yet, so worker 0 sends its first frame unasked.
    // With three workers it then releases 1, 1 releases 2, and 2 releases 0 for frame 3. A turn
    // given before its worker waits is kept by the semaphore.
    if (w->index == 0 && n == 0)
      JEX_LOG_DEBUG(NormalizationCategory(), "Starting");
    else
      JexSemaphoreWaitUntil(&w->turnSemaphore, INT64_MAX);
    if (w->state.load() != 1) break;
    // A frame that failed to normalise is left out, but its turn is still used up and passed on.
    if (normalized) {
      ZelkaFrameNormalizationSendCallback send = item->sendCallback.load();
      if (send == nullptr || !send(&item->owner, &output))
        JEX_LOG_WARNING(NormalizationCategory(), "Failed to send normalized video frame");
      else
        item->framesSent.fetch_add(1);
    }
    // Reached whether or not the send worked, since a turn not passed on would block every other
    // worker. In a pool of one, next is the worker itself.
    JexSemaphoreRelease(&w->next->turnSemaphore);
  }
  JexVideoFrameDestruct(&output);
  return nullptr;
}

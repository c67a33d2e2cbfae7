// Frame normalisation workers: a small pool of threads that turns the
// captured frames of one local video source (camera, monitor, window
// share) into encoder-ready frames in parallel and sends them on in the
// order in which they arrived.
//
// Model. The source (the owner) holds one item through an API object
// handle and gives it two callbacks: normalize fills an output frame from a
// captured one, send hands a normalised frame on. Whenever its capturer
// (re)starts the owner sets the thread count from the capture height
// (ZelkaFrameNormalizationGetThreadCount), and 0 when it stops. Frame k
// goes to worker k modulo the count; a turn token travels 0, 1, ..., N-1,
// 0, ... so that the sends keep the arrival order while the normalising
// overlaps.
//
// Delivery (ZelkaFrameNormalizationItemAddVideoFrame) runs on the capture
// thread and never blocks it: with no worker running the item answers
// false and the owner normalises and sends the frame itself; with workers
// running a frame that finds its worker still busy is dropped and counted
// (sending it inline would overtake the frames the workers still hold).
//
// Threads and locks. The item lock guards the worker list and the delivery
// state; it is never held while a worker is joined, and the callbacks run
// on the worker threads without it (they are atomics), so a callback may
// run once more after ClearCallbacks returns: the owner's callbacks
// re-promote the owner and fail when it is gone. Workers live strictly
// inside their item (the item stops and joins every worker before it goes),
// so they point to it and to each other directly.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAFRAMENORMALIZATION_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAFRAMENORMALIZATION_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"

// Fills output (an empty frame, or the worker's previous output) from input.
// Runs on worker threads, concurrently for different frames.
typedef bool (*ZelkaFrameNormalizationNormalizeCallback)(const JexWeakVoidPtr* owner,
                                                         const JexVideoFrame* input,
                                                         JexVideoFrame* output);
// Hands a normalised frame on; serialised by the turn, in arrival order.
typedef bool (*ZelkaFrameNormalizationSendCallback)(const JexWeakVoidPtr* owner,
                                                    const JexVideoFrame* frame);

struct ZelkaFrameNormalizationItem;
struct ZelkaFrameNormalizationFrameCache;

struct ZelkaFrameNormalizationWorker {
  ZelkaFrameNormalizationItem* item;
  ZelkaFrameNormalizationWorker* next;  // (index + 1) modulo the count
  JexAllocator* allocator;
  int32_t index;
  JexVideoFrame input;          // a reference to the captured frame while hasFrame
  std::atomic<bool> hasFrame;
  std::atomic<bool> ready;      // false while it holds an unprocessed frame
  std::atomic<int32_t> state;   // 1 while it must run, 0 to stop
  JexThread thread;             // "Frame Normalization Thread"
  JexSemaphore frameSemaphore;  // one release per delivered frame
  JexSemaphore turnSemaphore;   // released by the previous worker: send now
  uint8_t threadMade;
};

struct ZelkaFrameNormalizationItem {
  uint8_t constructed;
  JexWeakVoidPtr owner;  // what the callbacks receive
  JexAllocator* allocator;
  JexCriticalSection lock;  // everything below but the atomics
  uint8_t workerCount;
  uint32_t nextWorker;
  uint8_t running;
  JexVector<JexVoidPtr> workers;  // ZelkaFrameNormalizationWorker*, index order
  std::atomic<ZelkaFrameNormalizationNormalizeCallback> normalizeCallback;
  std::atomic<ZelkaFrameNormalizationSendCallback> sendCallback;
  std::atomic<uint64_t> framesTaken;    // handed to a worker
  std::atomic<uint64_t> framesDropped;  // refused because the worker was busy
  std::atomic<uint64_t> framesSent;     // sent by the workers
  // Picture buffers of the frames normalised through the item, kept for
  // the next ones.
  ZelkaFrameNormalizationFrameCache* frameCache;
};

// Workers for a capture height: 6 from 2160 lines, 3 from 1080, 1 from 721,
// none at 720 or less.
uint8_t ZelkaFrameNormalizationGetThreadCount(uint16_t height);

// Builds an item without workers; handle gets the only reference. Null
// (handle empty) when memory runs out.
JexSharedVoidPtr* ZelkaFrameNormalizationItemConstruct(JexSharedVoidPtr* handle,
                                                       const JexWeakVoidPtr* owner,
                                                       JexAllocator* allocator);
// The item behind a handle; null for an empty handle.
ZelkaFrameNormalizationItem* ZelkaFrameNormalizationItemGet(const JexSharedVoidPtr* handle);

void ZelkaFrameNormalizationItemSetCallbacks(ZelkaFrameNormalizationItem* item,
                                             ZelkaFrameNormalizationNormalizeCallback normalize,
                                             ZelkaFrameNormalizationSendCallback send);
void ZelkaFrameNormalizationItemClearCallbacks(ZelkaFrameNormalizationItem* item);
// The allocator the normalise callback builds its frames from (picture
// buffers and the records around them): the item's allocator, except that
// a picture buffer given back is kept, up to a bound, and handed out again
// as it was, without the zero fill of a fresh block, since the frame
// transforms clear whatever they do not write. So a steady stream of
// frames allocates and clears no picture memory after its first frames.
// The record outlives the item for as long as a frame made through it
// lives. The default allocator for a null item.
JexAllocator* ZelkaFrameNormalizationItemGetFrameAllocator(ZelkaFrameNormalizationItem* item);
// Picture buffers the cache keeps right now, and their bytes (0 for a null
// item).
JexSizeT ZelkaFrameNormalizationItemGetKeptFrameBuffers(ZelkaFrameNormalizationItem* item,
                                                        JexSizeT* bytes);

// Sets the two callbacks for an owner of type Owner: each holds the owner
// for the call (ZelkaExecutorHeld: a last reference goes to the clean-up
// thread) and fails once the owner is gone.
template <typename Owner, bool (*Normalize)(Owner*, const JexVideoFrame*, JexVideoFrame*),
          bool (*Send)(Owner*, const JexVideoFrame*)>
void ZelkaFrameNormalizationItemSetOwnerCallbacks(ZelkaFrameNormalizationItem* item) {
  ZelkaFrameNormalizationItemSetCallbacks(
      item,
      [](const JexWeakVoidPtr* owner, const JexVideoFrame* input, JexVideoFrame* output) {
        ZelkaExecutorHeld<Owner> held(owner);
        return held.object != nullptr && Normalize(held.object, input, output);
      },
      [](const JexWeakVoidPtr* owner, const JexVideoFrame* frame) {
        ZelkaExecutorHeld<Owner> held(owner);
        return held.object != nullptr && Send(held.object, frame);
      });
}

// Stops the running workers (each thread joined) and, for a non-zero count,
// starts count new ones. The same count as running changes nothing. True
// when the old workers are gone and the new ones all started. A count of 0
// (the capture stopped) also frees the picture buffers the item keeps.
bool ZelkaFrameNormalizationItemSetThreadCount(ZelkaFrameNormalizationItem* item, uint32_t count);
// The workers a capture of that height asks for
// (ZelkaFrameNormalizationGetThreadCount, heights over 65535 as 65535): 0
// when the capture stops. Cheap when the count does not change, so a
// capture thread may call it for every frame.
bool ZelkaFrameNormalizationItemFollowHeight(ZelkaFrameNormalizationItem* item, uint64_t height);
// The workers running now (0 for a null item).
uint8_t ZelkaFrameNormalizationItemGetWorkerCount(ZelkaFrameNormalizationItem* item);
// Appends count workers and starts them; a worker whose thread or
// semaphores cannot be made is skipped (the others share its frames). False
// when one could not be appended.
bool ZelkaFrameNormalizationStart(ZelkaFrameNormalizationItem* item, uint32_t count);

// On the capture thread, for every frame. False: no worker runs and the
// caller normalises and sends the frame itself. True: the item took the
// frame (a new reference, no copy) or, its worker being busy, dropped and
// counted it.
bool ZelkaFrameNormalizationItemAddVideoFrame(ZelkaFrameNormalizationItem* item,
                                              const JexVideoFrame* frame);

// The worker thread's body.
void* ZelkaFrameNormalizationRun(JexThread* thread, void* worker);

#endif

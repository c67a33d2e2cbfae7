// A window's render queue and its "JexWindow Renderer" thread: frames are
// taken from the ring, paced, and handed to the window's device renderer.
#include <string.h>

#include "jex/os/jextime.h"
#include "jex/ui/jexdirectxrenderer.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexwindow.h"
#include "jex/video/common/jexi420blend.h"

namespace {

// Queues frames for a window and draws them on a thread of their own. JexWindowQueueFrame appends
// to the ring under queueLock and then releases wakeSemaphore once, so a wake stands for one
// queued entry. The thread takes a wake, drops or holds back entries according to the queue limit
// and lip sync delay, moves the head out of the ring, and then paces and draws it with the lock
// free. The setters change, under the same lock, the settings the thread works by.
constexpr int64_t kRenderMs = JEX_TIME_NANOSECONDS_PER_MILLISECOND;

uint32_t RingSize_(const JexWindow* w) { return (uint32_t)(w->ringEnd - w->ringBegin); }

// Equal positions mean empty, which is why the ring is never filled completely. With size 8, write
// 2 and read 6 the difference is -4, so 4 entries wait. Needs the queue lock.
uint32_t Count_(const JexWindow* w) {
  if (!w->ringBegin) return 0;
  int64_t n = (int64_t)w->writePosition - (int64_t)w->readPosition;
  return (uint32_t)(n < 0 ? n + RingSize_(w) : n);
}

// Needs the queue lock and a ring that is not empty.
void PopHead_(JexWindow* w) {
  JexVideoFrameDestruct(&w->ringBegin[w->readPosition].frame);
  w->readPosition = (w->readPosition + 1) % RingSize_(w);
}

const char* RenderName_(const JexWindow* w) { return JexStringGetCStr(&w->name); }

uint32_t RenderFrameSize_(const JexVideoFrame* f, bool height) {
  const auto* impl = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(f));
  return impl ? (uint32_t)(height ? impl->height : impl->width) : 0;
}

// Blends the frame with its predecessor when blending is on: the first
// history frame holds the predecessor, the second (writable, of its own)
// takes the blend, which is drawn instead of the frame. A new size starts
// both over from the frame. Queue lock held. False when the frame is drawn
// as it is.
bool Blend_(JexWindow* w, const JexVideoFrame* frame, JexVideoFrame history[2]) {
  if (w->blendStrength == 0 || w->blendDisabled) return false;
  const auto* f = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
  const auto* h = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(&history[0]));
  if (!f) return false;
  // After this reset the first blend mixes the frame with itself. The second history frame must
  // have pixels of its own, since the blend writes into it.
  if (!h || h->width != f->width || h->height != f->height) {
    if (!JexVideoFrameAssign(&history[0], frame) || !JexVideoFrameAssign(&history[1], frame) ||
        !JexVideoFrameMakeUnique(&history[1]))
      return false;
  }
  // The predecessor is read before it is replaced, and it is replaced by the plain frame rather
  // than the blend, so blends do not build on one another.
  bool blended = JexVideoFrameBlend(frame, &history[0], &history[1], w->blendStrength);
  JexVideoFrameAssign(&history[0], frame);
  return blended;
}

}  // namespace

void* JexWindowRenderThread_(JexThread*, void* argument) {
  auto* w = static_cast<JexWindow*>(argument);
  JexLogCategory category = JexUiGetCategory();
  int64_t reportClock = JexTimeGetCurrentMonotonicTime();
  int64_t previousTimestamp = 0, previousDraw = 0;
  uint32_t frames = 0, total = 0;
  JexVideoFrame history[2] = {};  // null until blending starts: nothing allocated here
  for (;;) {
    // The wait has practically no timeout, so a stop is noticed only after stopping is set and the
    // semaphore is then released.
    JexSemaphoreWaitTimeout(&w->wakeSemaphore, INT64_MAX);
    if (__atomic_load_n(&w->stopping, __ATOMIC_ACQUIRE)) break;
    JexCriticalSectionEnter(&w->queueLock);
    uint32_t count = Count_(w);
    if (count == 0) {
      JexCriticalSectionLeave(&w->queueLock);
      continue;
    }
    if (w->ringBegin[w->readPosition].discard) {
      PopHead_(w);
      JexCriticalSectionLeave(&w->queueLock);
      continue;
    }
    uint32_t delay = w->lipSyncDelayMs;
    if (delay == 0) {
      while (Count_(w) > w->queueLimit) {
        // Each dropped entry also takes its own wake, which keeps wakes and entries in step: with
        // 5 waiting and a limit of 3, two of each go. A producer releases the semaphore after
        // leaving the lock, so a release still on its way can arrive while the lock is held here.
        PopHead_(w);
        JexSemaphoreWaitTimeout(&w->wakeSemaphore, INT64_MAX);
        JEX_LOG_DEBUG(category, "Removing frame for (%s) due to queue limit. queue size is %d ",
                      RenderName_(w), (int)count);
      }
    } else if (count > 16 - w->queueLimit) {
      // A higher queue limit ends the delay sooner: with a limit of 4, the 13th waiting entry does
      // it.
      JEX_LOG_DEBUG(category,
                    "Queue for (%s) is %d approaching the limit of %d with delay of %dms. "
                    "Rendering now.",
                    RenderName_(w), (int)count, 16, (int)delay);
    } else {
      // The write position is the free slot after the newest entry. Adding the size first keeps
      // the unsigned subtraction from wrapping: position 0 of 8 gives 7.
      uint32_t newest = (w->writePosition + RingSize_(w) - 1) % RingSize_(w);
      // The delay is measured in queued timestamps. At 40 ms per frame and a delay of 100 ms,
      // three entries span 80 ms and wait; a fourth makes 120 ms and the head is drawn. A lone
      // entry spans 0 and is not held.
      int64_t span = w->ringBegin[newest].timestamp - w->ringBegin[w->readPosition].timestamp;
      if (span > 0 && span < (int64_t)delay * kRenderMs) {
        JexCriticalSectionLeave(&w->queueLock);
        // The head stays queued, so the wake taken for it is given back. The sleep, with the lock
        // free, keeps this from becoming a busy loop.
        JexSemaphoreRelease(&w->wakeSemaphore);
        JexThreadSleep(5 * kRenderMs);
        continue;
      }
      JEX_LOG_DEBUG(category, "Adding Lip Sync delay for (%s) of %dms. queue size is %d",
                    RenderName_(w), (int)delay, (int)count);
    }
    JexWindowQueueEntry entry = w->ringBegin[w->readPosition];
    w->readPosition = (w->readPosition + 1) % RingSize_(w);  // the frame reference moves to entry
    JexRectangle rect = w->videoRect;
    // Blending reads settings guarded by the lock. The result may point into entry, which
    // therefore has to live until the drawing is done.
    const JexVideoFrame* drawn = Blend_(w, &entry.frame, history) ? &history[1] : &entry.frame;
    JexCriticalSectionLeave(&w->queueLock);

    int64_t now = JexTimeGetCurrentMonotonicTime();
    int64_t frameGap = entry.timestamp - previousTimestamp, wallGap = now - previousDraw;
    previousTimestamp = entry.timestamp;
    // Taken before the smoothness sleep, so that sleep counts towards the next wall gap.
    previousDraw = now;
    if (frameGap - wallGap > 10 * kRenderMs && frameGap < 1000 * kRenderMs &&
        wallGap < 1000 * kRenderMs) {
      // Frames stamped 40 ms apart but only 15 ms apart on the clock are 25 ms early, so this
      // sleeps 20 ms. Gaps of a second or more on either side are not paced.
      int64_t sleep = frameGap - wallGap - 5 * kRenderMs;
      JEX_LOG_DEBUG(category,
                    "Adding Smoothness delay for (%s) of %dms queue size is %d delay %dms)",
                    RenderName_(w), (int)(sleep / kRenderMs), (int)count, (int)delay);
      JexThreadSleep(sleep);
    }
    uint32_t width = RenderFrameSize_(&entry.frame, false),
             height = RenderFrameSize_(&entry.frame, true);
    JEX_LOG_DEBUG(category, "Rendering to window (%s) %p: image %ux%u: rect (%d,%d),(%ux%u)",
                  RenderName_(w), (void*)w, width, height, rect.left, rect.top,
                  (unsigned)(rect.right - rect.left), (unsigned)(rect.bottom - rect.top));
    uint32_t result = w->directXRenderer
                          ? JexDirectXRendererRenderImage(w->directXRenderer, w, &rect, drawn)
                          : JEX_DIRECTX_RESULT_NO_METHOD;
    // Stored before renderedSemaphore is released, so a waiter woken by it finds the result of its
    // frame.
    w->lastRenderResult = result;
    ++total;
    if (++frames == 120) {
      int64_t t = JexTimeGetCurrentMonotonicTime();
      int64_t ms = (t - reportClock) / kRenderMs;
      // 120 frames times 1000 ms, over the elapsed time: 4000 ms gives 30. The floor of 1 ms
      // avoids a division by zero.
      JEX_LOG_INFO(category, "Rendered for (%s) FPS: %d TotalFrames: %d @ %ux%u", RenderName_(w),
                   (int)(120000 / (ms < 1 ? 1 : ms)), (int)total, width, height);
      reportClock = t;
      frames = 0;
    }
    if (entry.signalWhenRendered) JexSemaphoreRelease(&w->renderedSemaphore);
    // Runs on the render thread with the queue lock free, so the callback can call the setters
    // without blocking on it.
    if (result != JEX_DIRECTX_RESULT_DRAWN && w->renderResultCallback)
      w->renderResultCallback(w, result);
    JexVideoFrameDestruct(&entry.frame);
  }
  JexVideoFrameDestruct(&history[0]);
  JexVideoFrameDestruct(&history[1]);
  return nullptr;
}

bool JexWindowQueueFrame(JexWindow* w, const JexVideoFrame* frame, int64_t timestamp,
                         bool signalWhenRendered, bool discard) {
  JexCriticalSectionEnter(&w->queueLock);
  uint32_t size = RingSize_(w);
  // One slot stays free to tell full from empty: a ring of 8 grows when an eighth entry arrives.
  if (!w->ringBegin || Count_(w) + 1 >= size) {
    // Grows by doubling (8 first), the entries unrolled to the start.
    uint32_t grown = size ? 2 * size : 8;
    auto* ring = static_cast<JexWindowQueueEntry*>(
        JexAllocatorAllocateArray(w->allocator, grown, sizeof(JexWindowQueueEntry)));
    if (!ring) {
      JexCriticalSectionLeave(&w->queueLock);
      return false;
    }
    uint32_t n = Count_(w);
    // The raw copy moves the frame references, so the old array is freed without destructing them.
    // With size 8 and read position 6, old slots 6, 7, 0 become 0, 1, 2.
    for (uint32_t i = 0; i < n; ++i) ring[i] = w->ringBegin[(w->readPosition + i) % size];
    if (w->ringBegin)
      JexAllocatorDeallocate(w->allocator, w->ringBegin, size * sizeof(JexWindowQueueEntry));
    w->ringBegin = ring;
    w->ringEnd = ring + grown;
    w->readPosition = 0;
    w->writePosition = n;
  }
  JexWindowQueueEntry* slot = &w->ringBegin[w->writePosition];
  // The slot may still hold the bytes of an entry that was moved out, whose reference is no longer
  // the slot's to release.
  memset((void*)slot, 0, sizeof *slot);
  JexVideoFrameConstructCopy(&slot->frame, frame);
  slot->timestamp = timestamp;
  slot->signalWhenRendered = signalWhenRendered;
  slot->discard = discard;
  w->writePosition = (w->writePosition + 1) % RingSize_(w);
  JexCriticalSectionLeave(&w->queueLock);
  JexSemaphoreRelease(&w->wakeSemaphore);
  return true;
}

void JexWindowSetVideoRect(JexWindow* w, const JexRectangle* rect) {
  JexCriticalSectionEnter(&w->queueLock);
  w->videoRect = *rect;
  JexCriticalSectionLeave(&w->queueLock);
}

void JexWindowSetQueueLimit(JexWindow* w, uint32_t limit) {
  JexCriticalSectionEnter(&w->queueLock);
  w->queueLimit = limit;
  JexCriticalSectionLeave(&w->queueLock);
}

// 0 turns the delay off and lets the queue limit drop old frames instead.
void JexWindowSetLipSyncDelay(JexWindow* w, uint32_t milliseconds) {
  JexCriticalSectionEnter(&w->queueLock);
  w->lipSyncDelayMs = milliseconds;
  JexCriticalSectionLeave(&w->queueLock);
}

void JexWindowSetRenderResultCallback(JexWindow* w, JexWindowRenderResultCallback callback) {
  JexCriticalSectionEnter(&w->queueLock);
  w->renderResultCallback = callback;
  JexCriticalSectionLeave(&w->queueLock);
}

void JexWindowSetBlendStrength(JexWindow* w, uint32_t strength) {
  JexCriticalSectionEnter(&w->queueLock);
  w->blendStrength = strength;
  JexCriticalSectionLeave(&w->queueLock);
}

// Kept apart from the strength, so blending can resume with the same value.
void JexWindowSetBlendDisabled(JexWindow* w, bool disabled) {
  JexCriticalSectionEnter(&w->queueLock);
  w->blendDisabled = disabled;
  JexCriticalSectionLeave(&w->queueLock);
}

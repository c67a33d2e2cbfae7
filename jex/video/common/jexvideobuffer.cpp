// The video jitter buffer.
#include "jex/video/common/jexvideobuffer.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexloghash.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

// Nanoseconds, like the other times here; both delay trackers of a buffer are built with this
// window.
constexpr int64_t kWindow = 5000000000LL;
constexpr int64_t kMs = 1000000;
constexpr int64_t kBufferSecond = 1000000000;
// One slot of the ring stays free, so the first storage holds 31 frames.
constexpr JexSizeT kFirstCapacity = 32;

int64_t MediaTime_(const JexVideoFrame* f) {
  return JexMediaFrameGetElapsedTime(const_cast<JexVideoFrame*>(f));
}

int Ms_(int64_t ns) { return (int)(ns / kMs); }

// Null storage gives 0, which Reserve_ reads as "nothing allocated yet".
JexSizeT Capacity_(const JexVideoBuffer* b) { return (JexSizeT)(b->storageEnd - b->storage); }

JexVideoBufferEntry* Next_(const JexVideoBuffer* b, JexVideoBufferEntry* e) {
  return e + 1 == b->storageEnd ? b->storage : e + 1;
}

// read == write means empty, which is why a full ring may not use its last slot. With 32 slots,
// read at 30 and write at 2, the count is 32 - 28 = 4.
JexSizeT Count_(const JexVideoBuffer* b) {
  if (b->storage == nullptr) return 0;
  return b->write >= b->read ? (JexSizeT)(b->write - b->read)
                             : Capacity_(b) - (JexSizeT)(b->read - b->write);
}

// Needs a non-empty queue. When write has wrapped to the first slot, the newest entry is in the
// last one.
JexVideoBufferEntry* Newest_(const JexVideoBuffer* b) {
  return b->write == b->storage ? b->storageEnd - 1 : b->write - 1;
}

// Needs a non-empty queue and leaves b->size stale, so callers recompute or zero it afterwards.
void PopOldest_(JexVideoBuffer* b) {
  JexVideoFrameDestruct(&b->read->frame);
  b->read = Next_(b, b->read);
}

// The size is the media time between the oldest and newest frames, not a count: frames at 0, 33
// and 66 ms give 66 ms, and a single frame gives 0.
void Recompute_(JexVideoBuffer* b) {
  b->size = Count_(b) == 0 ? 0 : MediaTime_(&Newest_(b)->frame) - MediaTime_(&b->read->frame);
}

// Room for one more entry: 32 at first, then twice as many, the queued
// entries moved to the start of the new storage.
bool Reserve_(JexVideoBuffer* b) {
  JexSizeT count = Count_(b);
  JexSizeT capacity = Capacity_(b);
  // Keeps the free slot: with 32 slots the 31st frame still fits, and the next one makes the ring
  // grow to 64.
  if (b->storage != nullptr && count + 1 < capacity) return true;
  JexSizeT grown = capacity == 0 ? kFirstCapacity : capacity * 2;
  auto* fresh = (JexVideoBufferEntry*)JexAllocatorAllocateArray(b->allocator, grown,
                                                                sizeof(JexVideoBufferEntry));
  // Nothing has been changed yet, so the queue stays usable with its old storage.
  if (fresh == nullptr) return false;
  JexSizeT n = 0;
  // Entries move by plain struct assignment in queue order, which also unwraps the ring. The
  // frames now belong to the new array, so the old one is released without destructing them.
  for (JexVideoBufferEntry* e = b->read; n < count; e = Next_(b, e)) fresh[n++] = *e;
  JexAllocatorDeallocateArray(b->allocator, b->storage, capacity, sizeof(JexVideoBufferEntry));
  b->storage = b->read = fresh;
  b->storageEnd = fresh + grown;
  b->write = fresh + count;
  return true;
}

// Copies limits, counters, times and trackers only; storage, queue pointers, allocator and lock
// remain those of b.
void CopySettings_(JexVideoBuffer* b, const JexVideoBuffer* o) {
  b->size = o->size;
  b->minDelay = o->minDelay;
  b->maxDelay = o->maxDelay;
  b->buffering = o->buffering;
  b->flag = o->flag;
  b->lastReleasedMediaTime = o->lastReleasedMediaTime;
  b->lastAddTime = o->lastAddTime;
  b->lastTakeTime = o->lastTakeTime;
  b->lastTakeAttemptTime = o->lastTakeAttemptTime;
  b->added = o->added;
  b->taken = o->taken;
  b->frameIntervals = o->frameIntervals;
  b->takeIntervals = o->takeIntervals;
}

// v must not be INT64_MIN, whose negation does not fit.
int64_t Abs_(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

JexVideoBufferStatistics* JexVideoBufferStatisticsConstruct(JexVideoBufferStatistics* s,
                                                            JexAllocator* allocator) {
  memset(s, 0, sizeof(*s));
  JexStringConstructDefault(&s->name, allocator);
  return s;
}

void JexVideoBufferStatisticsDestruct(JexVideoBufferStatistics* s) { JexStringDestruct(&s->name); }

JexVideoBufferStatistics* JexVideoBufferStatisticsConstructCopy(JexVideoBufferStatistics* s,
                                                                const JexVideoBufferStatistics* o) {
  *s = *o;
  // The struct copy above left s->name with the text pointer of o, so the name is constructed anew
  // rather than assigned, which would treat that text as belonging to s.
  if (JexStringConstructCopy(&s->name, &o->name) == nullptr) return nullptr;
  return s;
}

JexVideoBufferStatistics* JexVideoBufferStatisticsAssign(JexVideoBufferStatistics* s,
                                                         const JexVideoBufferStatistics* o) {
  // The name goes first because only it can fail; the numbers are then untouched on failure.
  if (JexStringAssign(&s->name, &o->name) == nullptr) return nullptr;
  s->totalDelay = o->totalDelay;
  s->fps = o->fps;
  s->reserved = o->reserved;
  s->underruns = o->underruns;
  s->overruns = o->overruns;
  return s;
}

bool JexVideoBufferStatisticsEqual(const JexVideoBufferStatistics* a,
                                   const JexVideoBufferStatistics* b) {
  return JexStringEqual(&a->name, &b->name) && a->totalDelay == b->totalDelay && a->fps == b->fps &&
         a->reserved == b->reserved && a->underruns == b->underruns && a->overruns == b->overruns;
}

// The extreme values mark "no sample yet": any real sample beats them in the min and max
// comparisons, and windowStart and average are tested against INT64_MAX directly.
JexVideoBufferDelayTracker* JexVideoBufferDelayTrackerConstruct(JexVideoBufferDelayTracker* t,
                                                                int64_t window) {
  t->allocatorWord = 0;
  t->window = window;
  t->windowStart = INT64_MAX;
  t->maxCurrent = t->maxPrevious = INT64_MIN;
  t->minCurrent = t->minPrevious = INT64_MAX;
  t->average = t->outlierAverage = INT64_MAX;
  t->outlierCount = 0;
  return t;
}

JexVideoBufferDelayTracker* JexVideoBufferDelayTrackerConstructCopy(
    JexVideoBufferDelayTracker* t, const JexVideoBufferDelayTracker* o) {
  *t = *o;
  return t;
}

// Keeps the extremes of the current window and of the one before it. Readers combine both, so a
// peak is not forgotten the moment a window closes. The first sample only opens the window and
// does not enter the average.
void JexVideoBufferDelayTrackerUpdate(JexVideoBufferDelayTracker* t, int64_t now, int64_t v) {
  if (t->windowStart == INT64_MAX) {
    t->windowStart = now;
    t->maxCurrent = v;
    t->minCurrent = v;
  } else {
    // Moves a sixteenth of the way to each sample, before the outlier test below. With an average
    // of 33 ms, a sample of 200 ms lifts it to about 43 ms and the limit to about 130 ms, so that
    // sample is an outlier.
    t->average = t->average == INT64_MAX ? v : t->average + (v - t->average) / 16;
    // |3 x average| saturates rather than wraps for huge averages.
    int64_t limit = Abs_(t->average) > INT64_MAX / 3 ? INT64_MAX : Abs_(3 * t->average);
    if (Abs_(v) > limit) {
      t->outlierAverage =
          t->outlierAverage == INT64_MAX ? v : t->outlierAverage + (v - t->outlierAverage) / 16;
      v = t->outlierAverage;
      // The first three outliers of a window cannot raise the maximum. From the fourth on, their
      // own running average counts as the sample, so a lasting change does get through.
      if (++t->outlierCount <= 3) v = t->maxCurrent;
    }
    if (v > t->maxCurrent) t->maxCurrent = v;
    if (v < t->minCurrent) t->minCurrent = v;
  }
  int64_t d = now - t->windowStart;
  // After a silence of more than two windows only the start moves and the extremes stay. With a 5
  // s window, 11 s ends here, while 6 s closes the window below.
  if (d > 2 * t->window) {
    t->windowStart = now;
  } else if (d > t->window) {
    // The sample that closes a window has already been counted in it; the new window starts
    // without samples.
    t->maxPrevious = t->maxCurrent;
    t->maxCurrent = INT64_MIN + 1;
    t->minPrevious = t->minCurrent;
    t->minCurrent = INT64_MAX;
    t->outlierCount = 0;
    t->outlierAverage = INT64_MAX;
    t->windowStart = now;
  }
}

JexVideoBuffer* JexVideoBufferConstruct(JexVideoBuffer* b, JexAllocator* allocator) {
  memset(b, 0, sizeof(*b));
  // The lock comes first because its failure is the only one reported, and at that point nothing
  // else needs destructing.
  if (JexCriticalSectionConstruct(&b->lock) == nullptr) return nullptr;
  b->allocator = allocator;
  b->maxDelay = JEX_VIDEOBUFFER_DEFAULT_MAX_DELAY;
  b->buffering = 1;
  JexStringConstructDefault(&b->name, allocator);
  JexVideoBufferStatisticsConstruct(&b->statistics, allocator);
  JexVideoBufferDelayTrackerConstruct(&b->frameIntervals, kWindow);
  JexVideoBufferDelayTrackerConstruct(&b->takeIntervals, kWindow);
  return b;
}

// The copy uses the allocator of other and starts with an empty queue, since assignment does not
// transfer frames.
JexVideoBuffer* JexVideoBufferConstructCopy(JexVideoBuffer* b, const JexVideoBuffer* other) {
  if (JexVideoBufferConstruct(b, other->allocator) == nullptr) return nullptr;
  if (JexVideoBufferAssign(b, other) == nullptr) {
    JexVideoBufferDestruct(b);
    return nullptr;
  }
  return b;
}

JexVideoBuffer* JexVideoBufferAssign(JexVideoBuffer* b, const JexVideoBuffer* other) {
  if (b == other) return b;
  JexCriticalSectionEnter(const_cast<JexCriticalSection*>(&other->lock));
  bool ok = JexStringAssign(&b->name, &other->name) != nullptr &&
            JexVideoBufferStatisticsAssign(&b->statistics, &other->statistics) != nullptr;
  JexCriticalSectionEnter(&b->lock);
  // If a string copy failed, b keeps its own settings, though its name may already have been
  // replaced.
  if (ok) CopySettings_(b, other);
  JexCriticalSectionLeave(&b->lock);
  JexCriticalSectionLeave(const_cast<JexCriticalSection*>(&other->lock));
  return ok ? b : nullptr;
}

void JexVideoBufferDestruct(JexVideoBuffer* b) {
  // Has to run while the storage and the lock still exist: it destructs the queued frames under
  // the lock. No other thread may be using b by now.
  JexVideoBufferClear(b);
  JexAllocatorDeallocateArray(b->allocator, b->storage, Capacity_(b), sizeof(JexVideoBufferEntry));
  b->storage = b->storageEnd = b->read = b->write = nullptr;
  JexStringDestruct(&b->name);
  JexVideoBufferStatisticsDestruct(&b->statistics);
  JexCriticalSectionDestruct(&b->lock);
}

// Stores the output of JexLogHashString, not the text passed in, so that output is what
// JexVideoBufferGetName and the logs show. A null name is hashed as the empty string.
bool JexVideoBufferSetName(JexVideoBuffer* b, const char* name) {
  JexString hashed;
  JexStringConstructDefault(&hashed, b->allocator);
  bool ok = JexLogHashString(name != nullptr ? name : "", &hashed) != nullptr;
  JexCriticalSectionEnter(&b->lock);
  ok = ok && JexStringAssign(&b->name, &hashed) != nullptr &&
       JexStringAssign(&b->statistics.name, &hashed) != nullptr;
  JexCriticalSectionLeave(&b->lock);
  JexStringDestruct(&hashed);
  return ok;
}

// The text belongs to the buffer and the caller must not free it.
const char* JexVideoBufferGetName(const JexVideoBuffer* b) {
  return b->name.text != nullptr ? b->name.text : "";
}

// Limits are in nanoseconds and taken as given. Frames already queued are not trimmed here; the
// next take or JexVideoBufferResize applies maxDelay.
bool JexVideoBufferSetDelayLimits(JexVideoBuffer* b, int64_t minDelay, int64_t maxDelay) {
  JexCriticalSectionEnter(&b->lock);
  b->minDelay = minDelay;
  b->maxDelay = maxDelay;
  JexCriticalSectionLeave(&b->lock);
  return true;
}

int64_t JexVideoBufferGetSize(JexVideoBuffer* b) {
  JexCriticalSectionEnter(&b->lock);
  int64_t size = b->size;
  JexCriticalSectionLeave(&b->lock);
  return size;
}

uint32_t JexVideoBufferGetSizeMs(JexVideoBuffer* b) {
  return (uint32_t)(JexVideoBufferGetSize(b) / kMs);
}

uint32_t JexVideoBufferGetQueuedCount(JexVideoBuffer* b) {
  JexCriticalSectionEnter(&b->lock);
  const uint32_t count = (uint32_t)Count_(b);
  JexCriticalSectionLeave(&b->lock);
  return count;
}

// Queues a copy of the frame. The result is true even when older frames were discarded or this one
// found no memory.
bool JexVideoBufferAddFrame(JexVideoBuffer* b, const JexVideoFrame* frame) {
  int64_t t = MediaTime_(frame);
  JexCriticalSectionEnter(&b->lock);
  if (Count_(b) != 0) {
    int64_t newest = MediaTime_(&Newest_(b)->frame);
    // Equal times are accepted. Clearing on a step backwards keeps the queue in media time order,
    // so the size never becomes negative.
    if (newest > t) {
      JEX_LOG_WARNING(JexVideoBufferGetLogCategory(),
                      "Added frame for (%s) has time %lld.%09ld earlier then the last frame time "
                      "%lld.%09ld in the buffer. Clearing buffer.",
                      JexVideoBufferGetName(b), (long long)(t / kBufferSecond),
                      (long)(t % kBufferSecond), (long long)(newest / kBufferSecond),
                      (long)(newest % kBufferSecond));
      // Enters the lock a second time on this thread, so the critical section must allow nesting;
      // the takes rely on the same when they call JexVideoBufferResize.
      JexVideoBufferClear(b);
    }
  }
  // Counted before storage is reserved, so the first frame has sequence 1 and a frame dropped for
  // lack of memory leaves a gap in the numbers.
  ++b->added;
  b->lastAddTime = JexTimeGetCurrentMonotonicTime();
  if (Reserve_(b)) {
    // The slot is raw storage or holds a destructed frame, so the frame is constructed here, not
    // assigned.
    JexVideoFrameConstructCopy(&b->write->frame, frame);
    b->write->sequence = b->added;
    b->write->flag = 0;
    b->write = Next_(b, b->write);
  } else {
    JEX_LOG_WARNING(JexVideoBufferGetLogCategory(),
                    "No memory to queue frame %u for (%s); the frame is dropped",
                    (unsigned)b->added, JexVideoBufferGetName(b));
  }
  Recompute_(b);
  // Limits the number of frames whatever their times are, which the delay limit cannot do for
  // frames with equal times.
  while (Count_(b) > JEX_VIDEOBUFFER_MAX_FRAMES) {
    ++b->statistics.overruns;
    JEX_LOG_INFO(JexVideoBufferGetLogCategory(),
                 "Dropping frame for (%s) due to maximum buffer size limit of %d frames. Size "
                 "%dms. %d Overruns.",
                 JexVideoBufferGetName(b), JEX_VIDEOBUFFER_MAX_FRAMES, Ms_(b->size),
                 (int)b->statistics.overruns);
    PopOldest_(b);
  }
  Recompute_(b);
  JexCriticalSectionLeave(&b->lock);
  return true;
}

uint32_t JexVideoBufferResize(JexVideoBuffer* b) {
  JexCriticalSectionEnter(&b->lock);
  uint32_t dropped = 0;
  // Drops from the old end until the span fits. Frames at 0, 40, 80 and 120 ms with a limit of 100
  // ms lose only the first, leaving 80 ms. A lone frame has size 0 and survives any limit that is
  // not negative.
  while (b->size > b->maxDelay && Count_(b) != 0) {
    ++b->statistics.overruns;
    JEX_LOG_INFO(JexVideoBufferGetLogCategory(),
                 "Dropping frame %d for (%s) due to maximum delay limit of %dms. Size %dms. "
                 "Overruns %d.",
                 (int)b->read->sequence, JexVideoBufferGetName(b), Ms_(b->maxDelay), Ms_(b->size),
                 (int)b->statistics.overruns);
    PopOldest_(b);
    Recompute_(b);
    ++dropped;
  }
  JexCriticalSectionLeave(&b->lock);
  return dropped;
}

// Takes the oldest frame without waiting. False means the queue is empty, still filling up to
// minDelay, or holding a frame that is not due yet; the caller tries again later.
bool JexVideoBufferGetFrame(JexVideoBuffer* b, JexVideoFrame* out) {
  int64_t now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&b->lock);
  // Before the first take lastTakeTime is 0, so this is the whole clock reading.
  int64_t sinceLastTake = now - b->lastTakeTime;
  b->lastTakeAttemptTime = now;
  JexSizeT n = Count_(b);
  if (n == 0) {
    JexCriticalSectionLeave(&b->lock);
    return false;
  }
  // With no new frame for over three times minDelay, the rest of the queue is let out even though
  // it is shorter than minDelay. For 100 ms that happens after 300 ms; otherwise the last frames
  // would stay stuck.
  if (b->minDelay != 0 && now - b->lastAddTime > 3 * b->minDelay) {
    JEX_LOG_DEBUG(JexVideoBufferGetLogCategory(),
                  "In/Out delay %dms exceeds minDelay %dms by 3x for (%s) with queue size of %d "
                  "and totalDelay of %dms. Assuming stream stopped transmitting.",
                  Ms_(now - b->lastAddTime), Ms_(b->minDelay), JexVideoBufferGetName(b), (int)n,
                  Ms_(b->size));
  } else if (b->size < b->minDelay) {
    // Counts every attempt made while the queue is too short; an empty queue returned earlier and
    // is not counted.
    ++b->statistics.underruns;
    b->buffering = 1;
    JexCriticalSectionLeave(&b->lock);
    return false;
  }
  b->buffering = 0;
  JexVideoBufferDelayTrackerUpdate(&b->takeIntervals, now, sinceLastTake);
  // The longest time between takes in the two windows, used as the tolerance for early frames.
  int64_t jitter = b->takeIntervals.maxCurrent > b->takeIntervals.maxPrevious
                       ? b->takeIntervals.maxCurrent
                       : b->takeIntervals.maxPrevious;
  JexVideoBufferResize(b);
  // The resize may have dropped the old head, so count and head are read only after it.
  n = Count_(b);
  JexVideoBufferEntry* head = b->read;
  int64_t headTime = MediaTime_(&head->frame);
  int64_t gap = headTime - b->lastReleasedMediaTime;
  int64_t early = gap - sinceLastTake;
  // A frame is early when media time has advanced further than real time since the last take. A
  // gap of 100 ms after 20 ms, with a jitter of 35 ms, is 80 ms early and stays queued. Leads up
  // to 10 ms are ignored, and a pause or media jump of a second or more releases the frame at
  // once.
  if (early > jitter && early > 10 * kMs && sinceLastTake < kBufferSecond && gap < kBufferSecond) {
    JEX_LOG_INFO(JexVideoBufferGetLogCategory(),
                 "Frame %d is %dms early for (%s). Queue size: %d Delay: %dms Fps: %d",
                 (int)head->sequence, Ms_(early), JexVideoBufferGetName(b), (int)n, Ms_(b->size),
                 (int)b->statistics.fps);
    JexCriticalSectionLeave(&b->lock);
    return false;
  }
  // Reached only for a released frame, so a held one does not enter the frame intervals.
  JexVideoBufferDelayTrackerUpdate(&b->frameIntervals, now, gap);
  b->lastReleasedMediaTime = headTime;
  b->lastTakeTime = now;
  // Has to come before PopOldest_, which destructs the queued frame.
  JexVideoFrameAssign(out, &head->frame);
  PopOldest_(b);
  Recompute_(b);
  int64_t shortest = b->frameIntervals.minCurrent < b->frameIntervals.minPrevious
                         ? b->frameIntervals.minCurrent
                         : b->frameIntervals.minPrevious;
  // Whole frames per second from the shortest media gap of both windows: 33366666 ns gives 29.
  // Equal media times make the gap 0, and the rate is then reported as 0.
  b->statistics.fps = shortest > 0 && shortest != INT64_MAX ? kBufferSecond / shortest : 0;
  ++b->taken;
  JexCriticalSectionLeave(&b->lock);
  return true;
}

// Waits only for a frame that is early, never for one to arrive: an empty or too short queue
// returns false at once. Unlike JexVideoBufferGetFrame, it does not let out the tail of a stopped
// stream and does not update the frame rate.
bool JexVideoBufferGetFrameBlocking(JexVideoBuffer* b, JexVideoFrame* out) {
  int64_t now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&b->lock);
  b->lastTakeAttemptTime = now;
  JexSizeT n = Count_(b);
  if (n == 0) {
    JexCriticalSectionLeave(&b->lock);
    return false;
  }
  if (b->size < b->minDelay) {
    ++b->statistics.underruns;
    b->buffering = 1;
    JexCriticalSectionLeave(&b->lock);
    return false;
  }
  b->buffering = 0;
  int64_t sinceLastTake = now - b->lastTakeTime;
  JexVideoBufferDelayTrackerUpdate(&b->takeIntervals, now, sinceLastTake);
  int64_t jitter = b->takeIntervals.maxCurrent > b->takeIntervals.maxPrevious
                       ? b->takeIntervals.maxCurrent
                       : b->takeIntervals.maxPrevious;
  JexVideoBufferResize(b);
  n = Count_(b);
  JexVideoBufferEntry* head = b->read;
  int64_t headTime = MediaTime_(&head->frame);
  // Kept in a local, as the entry is gone and the lock released by the time it is logged.
  uint32_t sequence = head->sequence;
  int64_t gap = headTime - b->lastReleasedMediaTime;
  int64_t early = gap - sinceLastTake;
  // Set before the sleep, so the next call counts the time slept as part of its interval.
  b->lastTakeTime = now;
  b->lastReleasedMediaTime = headTime;
  JexVideoFrameAssign(out, &head->frame);
  PopOldest_(b);
  Recompute_(b);
  ++b->taken;
  int64_t size = b->size;
  JexCriticalSectionLeave(&b->lock);
  // The same test as in JexVideoBufferGetFrame, but the frame is already taken and the caller is
  // delayed instead. The lock is released first so that frames can be added meanwhile.
  if (early > jitter && early > 10 * kMs && sinceLastTake < kBufferSecond && gap < kBufferSecond) {
    // Wakes about 5 ms ahead of time: 47.6 ms early becomes 42.6 ms, then 42 ms after rounding
    // down.
    int64_t sleep = early - 5 * kMs;
    if (sleep < 0) sleep = 0;
    JEX_LOG_INFO(JexVideoBufferGetLogCategory(),
                 "Frame %d is %dms early for (%s), sleep. Queue size is %d. Delay is %dms.",
                 (int)sequence, Ms_(sleep), JexVideoBufferGetName(b), (int)n, Ms_(size));
    JexThreadSleep(sleep / kMs * kMs);  // whole milliseconds
  }
  return true;
}

// Keeps the storage for reuse, along with the counters, statistics and last take times.
void JexVideoBufferClear(JexVideoBuffer* b) {
  JexCriticalSectionEnter(&b->lock);
  while (Count_(b) != 0) PopOldest_(b);
  b->size = 0;
  JexCriticalSectionLeave(&b->lock);
}

// Returns a pointer into the buffer, not a snapshot, so later calls change what it shows.
// totalDelay is refreshed only here.
const JexVideoBufferStatistics* JexVideoBufferGetStatistics(JexVideoBuffer* b) {
  int64_t now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&b->lock);
  int64_t last = b->lastAddTime > b->lastTakeTime ? b->lastAddTime : b->lastTakeTime;
  int64_t idle = now - last;
  // The clock was read before the lock was taken, so another thread may have added or taken a
  // frame since then.
  if (idle < 0) idle = 0;
  // Time since the last add or take counts as delay for up to a second: 80 ms queued and 15 ms
  // idle give 95 ms, while after 1500 ms idle only the 80 ms remain.
  b->statistics.totalDelay = (uint64_t)(idle / kMs) > 1000 ? b->size : idle + b->size;
  JexCriticalSectionLeave(&b->lock);
  return &b->statistics;
}

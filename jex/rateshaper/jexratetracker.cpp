/*
 * Keeps a sliding-window sum in a ring of time slots, turns it into an amount per second, and
 * registers the log categories of the rate shaper module. An update first makes sure that the ring
 * and its data lock exist, then adds the sample to the newest slot or opens the next one, giving
 * up the oldest when the ring is full. A query first expires the slots the window has left behind
 * and then reads the running totals, so a rate needs no walk over the samples. A zero count marks
 * an empty slot, which is why slots are zeroed when they leave the ring.
 */
#include "jex/rateshaper/jexratetracker.h"

#include <string.h>

#include "jex/os/jexos.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

JexLogCategory JexRateTrackerLogCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexLeakyBucketLogCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexFrameRateTrackerLogCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexFrameTrackerLogCategory = JEX_LOGCATEGORY_INVALID;

namespace {

const JexSizeT kSlots = JEX_RATE_TRACKER_SLOTS;

int32_t g_moduleCount = 0;

// The slot count is read without the lock (Live): every write under the
// lock is an atomic store.
void SetLiveSlots(JexRateTracker* t, uint64_t n) {
  __atomic_store_n(&t->liveSlots, n, __ATOMIC_RELAXED);
}

// Zeroing the slots matters as much as zeroing the totals: DoUpdate knows a fresh slot by its zero
// count and then sets its first time.
void ClearAll(JexRateTracker* t) {
  t->head = t->tail = 0;
  t->totalAmount = t->totalCount = 0;
  SetLiveSlots(t, 0);
  memset(t->samples, 0, kSlots * sizeof(JexRateTrackerSlot));
}

// Needs at least one live slot, or the slot count would wrap below zero. The totals give up
// exactly what the slot had added, so they stay the sum over the live slots.
void DropTail(JexRateTracker* t) {
  JexRateTrackerSlot* s = &t->samples[t->tail];
  t->totalAmount -= s->amount;
  t->totalCount -= s->count;
  SetLiveSlots(t, t->liveSlots - 1);
  memset(s, 0, sizeof *s);
  t->tail = (t->tail + 1) % kSlots;
}

int64_t NonNegative(int64_t v) { return v < 0 ? 0 : v; }

}  // namespace

// Expiry at a time (data lock held): slots older than the window leave.
void JexRateTrackerExpire_(JexRateTracker* t, int64_t time) {
  if (t->liveSlots == 0) return;
  const JexRateTrackerSlot* head = &t->samples[t->head];
  // A time before the newest sample counts as that sample's time, so a clock that stepped back
  // yields no negative idle time below.
  if (time < head->lastTime) time = head->lastTime;
  // When even the newest sample is older than the window, the whole ring goes at once instead of
  // slot by slot.
  if (time - head->lastTime > t->window) {
    ClearAll(t);
    return;
  }
  // A slot's age runs from its first sample and it leaves whole. With a window of 1 s, a slot
  // holding samples from 0 to 20 ms is gone at 1005 ms, although its last sample is 985 ms old.
  while (t->liveSlots != 0 && NonNegative(time - t->samples[t->tail].firstTime) > t->window)
    DropTail(t);
  // Dropping the last slot leaves the tail one past the head; the next sample must find both on
  // the same empty slot.
  if (t->liveSlots == 0) t->head = t->tail = 0;
}

namespace {

uint64_t Rate(const JexRateTracker* t) {
  // 125000 bits in a window of 500 ms give 250000 bits per second. The divisor is the full window
  // even while the samples cover less of it, so the rate climbs gradually after a start.
  return t->window <= 0 ? 0 : t->totalAmount * 1000000000ull / (uint64_t)t->window;
}

}  // namespace

// The ring of a tracker being constructed lazily (data lock constructed).
bool JexRateTrackerAllocateInternal_(JexRateTracker* t) {
  JexCriticalSectionEnter(&t->dataLock);
  bool ok = false;
  if (t->samples != nullptr) {
    JEX_LOG_WARNING(JexRateTrackerLogCategory, "Double memory allocation attempt");
  } else {
    t->samples = (JexRateTrackerSlot*)JexAllocatorAllocateArray(t->allocator, kSlots,
                                                                sizeof(JexRateTrackerSlot));
    if (t->samples != nullptr) {
      ClearAll(t);
      ok = true;
    }
  }
  JexCriticalSectionLeave(&t->dataLock);
  return ok;
}

namespace {

bool ConstructInternal(JexRateTracker* t) {
  bool ok = false;
  JexCriticalSectionEnter(&t->constructionLock);
  if (t->constructed) {
    ok = true;  // another thread got here first
  } else if (t->destructing) {
    JEX_LOG_WARNING(JexRateTrackerLogCategory,
                    "Rate Tracker internal construction failed: the object is being destructed");
  } else if (JexCriticalSectionConstruct(&t->dataLock) != nullptr) {
    // When the ring cannot be allocated the data lock is taken down again, so the tracker is as it
    // was and a later update can retry.
    if (!JexRateTrackerAllocateInternal_(t)) {
      JexCriticalSectionDestruct(&t->dataLock);
    } else {
      // The release store pairs with the acquire loads in DoUpdate and Live: a thread that reads
      // true also sees the ring and the data lock ready for use.
      __atomic_store_n(&t->constructed, true, __ATOMIC_RELEASE);
      ok = true;
    }
  }
  JexCriticalSectionLeave(&t->constructionLock);
  return ok;
}

uint64_t DoUpdate(JexRateTracker* t, uint64_t amount, int64_t time, bool wantRate) {
  if (!__atomic_load_n(&t->constructed, __ATOMIC_ACQUIRE) && !ConstructInternal(t)) return 0;
  JexCriticalSectionEnter(&t->dataLock);
  JexRateTrackerSlot* head = &t->samples[t->head];
  int64_t slotLength = t->window / (int64_t)kSlots;
  // A step back of up to one slot length is not logged, as threads may deliver their samples
  // slightly out of order.
  if (t->liveSlots != 0 && head->lastTime - time > slotLength) {
    int64_t back = head->lastTime - time;
    JEX_LOG_INFO(JexRateTrackerLogCategory, "Time has gone backwards by %d.%03d ms",
                 (int)(back / 1000000), (int)(back / 1000 % 1000));
  }
  if (amount != 0) {
    // With a window of 1 s a slot spans 20 ms: after a first sample at 0 ms, one at 15 ms joins
    // the slot and one at 25 ms opens the next. A sample from before the slot's start has age zero
    // and joins it too.
    if (t->liveSlots != 0 && NonNegative(time - head->firstTime) > slotLength) {
      t->head = (t->head + 1) % kSlots;
      // The ring is full when the head catches up with the tail; the oldest slot is then taken out
      // of the totals and reused.
      if (t->head == t->tail) DropTail(t);
      head = &t->samples[t->head];
    }
    head->lastTime = time;
    if (head->count == 0) {
      head->firstTime = time;
      SetLiveSlots(t, t->liveSlots + 1);
    }
    head->amount += amount;
    ++head->count;
    if (amount > head->maximum) head->maximum = amount;
    if (head->minimum == 0 || amount < head->minimum) head->minimum = amount;
    ++t->totalCount;
    t->totalAmount += amount;
  }
  uint64_t rate = 0;
  // A plain update skips expiry, so the totals may hold samples older than the window until the
  // next query or until the ring comes round.
  if (wantRate) {
    JexRateTrackerExpire_(t, time);
    rate = Rate(t);
  }
  JexCriticalSectionLeave(&t->dataLock);
  return rate;
}

// Lets queries and resets return early without the data lock, which does not exist before the
// first update. The relaxed count may be slightly stale; the result is then that of a call made a
// moment earlier.
bool Live(JexRateTracker* t) {
  return __atomic_load_n(&t->constructed, __ATOMIC_ACQUIRE) &&
         __atomic_load_n(&t->liveSlots, __ATOMIC_RELAXED) != 0;
}

}  // namespace

namespace {

bool MediaToolsInitialize(void) {
  JexFrameRateTrackerLogCategory = JexLogRegisterCategoryWithGroups(
      "JexFrameRateTracker", "Frame rate tracker and calculator", "Media");
  JexFrameTrackerLogCategory = JexLogRegisterCategoryWithGroups(
      "JexFrameTracker", "Tracker of relayed/dropped frames", "Media");
  return JexFrameRateTrackerLogCategory != JEX_LOGCATEGORY_INVALID &&
         JexFrameTrackerLogCategory != JEX_LOGCATEGORY_INVALID;
}

void MediaToolsUninitialize(void) {
  JexFrameRateTrackerLogCategory = JEX_LOGCATEGORY_INVALID;
  JexFrameTrackerLogCategory = JEX_LOGCATEGORY_INVALID;
}

bool RateTrackerInitialize(void) {
  JexRateTrackerLogCategory =
      JexLogRegisterCategoryWithGroups("JexRateTracker", "Rate tracker and calculator", "Media");
  JexLeakyBucketLogCategory =
      JexLogRegisterCategoryWithGroups("JexLeakyBucket", "Leaky Bucket", "Media");
  return JexRateTrackerLogCategory != JEX_LOGCATEGORY_INVALID &&
         JexLeakyBucketLogCategory != JEX_LOGCATEGORY_INVALID;
}

void RateTrackerUninitialize(void) {
  JexRateTrackerLogCategory = JEX_LOGCATEGORY_INVALID;
  JexLeakyBucketLogCategory = JEX_LOGCATEGORY_INVALID;
}

const JexInitTableEntry kTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {MediaToolsInitialize, MediaToolsUninitialize, "JexMediaTools"},
    {RateTrackerInitialize, RateTrackerUninitialize, "JexRateTracker"},
};

}  // namespace

bool JexRateShaperInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_moduleCount);
}

void JexRateShaperUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_moduleCount);
}

JexRateTracker* JexRateTrackerConstruct(JexRateTracker* tracker, int64_t window,
                                        JexAllocator* allocator) {
  // The zeroed fields mean no ring and no data lock yet; only the construction lock is ready from
  // the start.
  memset((void*)tracker, 0, sizeof *tracker);
  JexCriticalSectionConstruct(&tracker->constructionLock);
  tracker->window = window;
  tracker->allocator = allocator;
  return tracker;
}

void JexRateTrackerDestruct(JexRateTracker* tracker) {
  JexCriticalSectionEnter(&tracker->constructionLock);
  // From here on ConstructInternal refuses to build a ring, which nothing would free any more.
  tracker->destructing = true;
  if (tracker->constructed) {
    JexCriticalSectionEnter(&tracker->dataLock);
    JexAllocatorDeallocateArray(tracker->allocator, tracker->samples, kSlots,
                                sizeof(JexRateTrackerSlot));
    tracker->samples = nullptr;
    tracker->head = tracker->tail = 0;
    tracker->totalAmount = tracker->totalCount = 0;
    SetLiveSlots(tracker, 0);
    tracker->constructed = false;
    JexCriticalSectionLeave(&tracker->dataLock);
    JexCriticalSectionDestruct(&tracker->dataLock);
  }
  JexCriticalSectionLeave(&tracker->constructionLock);
  JexCriticalSectionDestruct(&tracker->constructionLock);
}

uint64_t JexRateTrackerUpdate(JexRateTracker* tracker, uint64_t amount, int64_t time) {
  return DoUpdate(tracker, amount, time, false);
}

uint64_t JexRateTrackerUpdateAndGetRate(JexRateTracker* tracker, uint64_t amount, int64_t time) {
  return DoUpdate(tracker, amount, time, true);
}

uint64_t JexRateTrackerGetRate(JexRateTracker* tracker) {
  return JexRateTrackerGetRateAtTime(tracker, JexTimeGetCurrentMonotonicTime());
}

uint64_t JexRateTrackerGetRateAtTime(JexRateTracker* tracker, int64_t time) {
  if (!Live(tracker)) return 0;
  JexCriticalSectionEnter(&tracker->dataLock);
  JexRateTrackerExpire_(tracker, time);
  uint64_t rate = Rate(tracker);
  JexCriticalSectionLeave(&tracker->dataLock);
  return rate;
}

uint64_t JexRateTrackerGetPeakAtTime(JexRateTracker* tracker, int64_t time) {
  if (!Live(tracker)) return 0;
  JexCriticalSectionEnter(&tracker->dataLock);
  JexRateTrackerExpire_(tracker, time);
  uint64_t peak = 0;
  // Stops short of the head, whose slot is still filling. Live slots with maxima 3, 9 and 20,
  // oldest first, give a peak of 9.
  for (JexSizeT i = tracker->tail; tracker->liveSlots > 1 && i != tracker->head;
       i = (i + 1) % kSlots)
    if (tracker->samples[i].maximum > peak) peak = tracker->samples[i].maximum;
  JexCriticalSectionLeave(&tracker->dataLock);
  return peak;
}

void JexRateTrackerReset(JexRateTracker* tracker) {
  // The ring stays allocated after a reset, so later updates go on without a new allocation.
  if (!Live(tracker)) return;
  JexCriticalSectionEnter(&tracker->dataLock);
  ClearAll(tracker);
  JexCriticalSectionLeave(&tracker->dataLock);
}

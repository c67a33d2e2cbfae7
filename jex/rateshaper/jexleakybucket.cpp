/*
 * Paces packets against a byte budget that grows with the configured bit rate, up to 50 ms worth,
 * and shrinks by the size of each packet sent. JexLeakyBucketSend puts a packet on one of five
 * rings and starts the timer unless a run is scheduled. JexLeakyBucketExecute then serves the
 * lowest-numbered non-empty queue while the budget is positive, and reschedules itself while
 * packets remain. JexLeakyBucketClaimSend lets a caller skip the queues when the bucket is idle.
 * The main lock guards budget, queues and pass state and is released around callbacks; names have
 * their own lock, which may be taken inside the main one.
 */
#include "jex/rateshaper/jexleakybucket.h"

#include <string.h>

#include "jex/os/jextime.h"

// The bucket's lines of a packet or a pass format durations and read the
// name under its lock: only when their level is on.
#define BUCKET_LOG(level, ...)                                  \
  do {                                                          \
    if (JexLogIsEnabled((level), JexLeakyBucketLogCategory))    \
      JEX_LOG((level), JexLeakyBucketLogCategory, __VA_ARGS__); \
  } while (0)

namespace {

// Has three uses: a threshold no age can exceed, a nextRunTime with nothing scheduled, and a time
// argument of JexLeakyBucketSetRate that stands for the current time.
const int64_t kNever = INT64_MAX;
const int64_t kCapTime = 50000000;     // 50 ms of the rate fill the bucket
const int64_t kTick = 10000000;        // 10 ms cadence while in deficit
const int64_t kFillerAge = 100000000;  // 100 ms
const int64_t kRateWindow = 1000000000;
const JexSizeT kFirstRingCapacity = 32;

// Indexed by the result of QueueIndex, so the two orders must change together.
const char* const kQueueNames[JEX_LEAKY_BUCKET_QUEUES] = {
    "RTX, Low Delay", "Normal, Low Delay", "RTX, High Delay", "Normal, High Delay", "Filler"};

const char* ToleranceName(uint32_t t) {
  switch (t) {
    case 0:
      return "Zero";
    case 1:
      return "Low";
    case 2:
      return "High";
    default:
      return "Unsupported";
  }
}

const char* CategoryName(uint32_t c) {
  switch (c) {
    case 0:
      return "Filler";
    case 1:
      return "Normal";
    case 2:
      return "Retransmission";
    default:
      return "Invalid";
  }
}

// Queue index of a (category, tolerance) pair, or -1 when the pair is invalid.
int QueueIndex(uint32_t category, uint32_t tolerance) {
  // Zero tolerance has no queue; JexLeakyBucketReportSend accounts for those bytes instead.
  if (tolerance != JEX_LEAKY_BUCKET_DELAY_LOW && tolerance != JEX_LEAKY_BUCKET_DELAY_HIGH)
    return -1;
  bool low = tolerance == JEX_LEAKY_BUCKET_DELAY_LOW;
  switch (category) {
    case JEX_LEAKY_BUCKET_RETRANSMISSION:
      return low ? 0 : 2;
    case JEX_LEAKY_BUCKET_NORMAL:
      return low ? 1 : 3;
    // Filler has one queue for both tolerances, and its last place means it is served only when
    // the other four are empty.
    case JEX_LEAKY_BUCKET_FILLER:
      return 4;
    default:
      return -1;
  }
}

const char* Name(JexLeakyBucket* b) { return JexLeakyBucketGetName(b); }

// Owns its text, so a temporary can be passed straight into a log call: it lives until the end of
// that full expression.
struct Duration {
  char text[48];
  explicit Duration(int64_t ns) { JexTimeFormatDuration(ns, text, sizeof text); }
};

// (a * b) / c without overflow of the product, saturated to INT64_MAX.
int64_t MulDiv(uint64_t a, uint64_t b, uint64_t c) {
  // The quotient is truncated and c must not be zero. Callers use 8000000000, bits per byte times
  // nanoseconds per second: 1000000 bps over 10000000 ns gives 1250 bytes.
  unsigned __int128 v = (unsigned __int128)a * b / c;
  return v > (unsigned __int128)INT64_MAX ? INT64_MAX : (int64_t)v;
}

// Ring of entries.
JexSizeT RingCapacity(const JexLeakyBucketRing* r) { return (JexSizeT)(r->end - r->begin); }
// Adding the capacity before subtracting keeps the unsigned value from wrapping: head 30 and tail
// 2 in 32 slots give (2 + 32 - 30) % 32 = 4.
JexSizeT Count(const JexLeakyBucketRing* r) {
  JexSizeT c = RingCapacity(r);
  return c == 0 ? 0 : (r->tail + c - r->head) % c;
}
bool Empty(const JexLeakyBucketRing* r) { return r->head == r->tail; }

// One slot stays free, because head == tail must mean empty; 32 slots therefore hold 31 entries
// and the next push doubles the ring. On failure the ring is unchanged and the entry is not taken.
bool Push(JexLeakyBucketRing* r, const JexLeakyBucketEntry& e) {
  JexSizeT c = RingCapacity(r);
  if (c == 0 || (r->tail + 1) % c == r->head) {
    JexSizeT n = c == 0 ? kFirstRingCapacity : 2 * c;
    auto* storage = (JexLeakyBucketEntry*)JexAllocatorAllocateArray(r->allocator, n,
                                                                    sizeof(JexLeakyBucketEntry));
    if (storage == nullptr) return false;
    JexSizeT count = Count(r);
    // The entries are laid out from slot 0 in queue order, so head and tail can be reset to 0 and
    // count. A ring without storage has count 0, so the modulo by c is not reached.
    for (JexSizeT i = 0; i < count; ++i) storage[i] = r->begin[(r->head + i) % c];
    JexAllocatorDeallocateArray(r->allocator, r->begin, c, sizeof(JexLeakyBucketEntry));
    r->begin = storage;
    r->end = storage + n;
    r->head = 0;
    r->tail = count;
    c = n;
  }
  r->begin[r->tail] = e;
  r->tail = (r->tail + 1) % c;
  return true;
}

// The ring must not be empty. The packet pointer in the returned entry is now the caller's to hand
// on.
JexLeakyBucketEntry Pop(JexLeakyBucketRing* r) {
  JexLeakyBucketEntry e = r->begin[r->head];
  r->head = (r->head + 1) % RingCapacity(r);
  return e;
}

// Visits oldest to newest, marked entries included. The callback may change an entry but must not
// push, since growth would replace the storage and the capacity read here.
template <typename F>
void ForEach(JexLeakyBucketRing* r, F f) {
  JexSizeT c = RingCapacity(r);
  for (JexSizeT i = r->head; i != r->tail; i = (i + 1) % c) f(&r->begin[i]);
}

void QueueConstruct(JexLeakyBucketQueue* q, JexAllocator* allocator, const int64_t* thresholds) {
  // Zeroed, the ring is empty and has no storage; the first Push allocates it.
  memset((void*)&q->entries, 0, sizeof q->entries);
  q->entries.allocator = allocator;
  for (int i = 0; i < JEX_LEAKY_BUCKET_PRIORITIES; ++i) q->thresholds[i] = thresholds[i];
  q->queuedBytes = 0;
  JexRateTrackerConstruct(&q->enqueueRate, kRateWindow, allocator);
  JexRateTrackerConstruct(&q->sentRate, kRateWindow, allocator);
  JexRateTrackerConstruct(&q->delay, kRateWindow, allocator);
  q->droppedPackets = 0;
  q->largestDelay = 0;
}

void QueueDestruct(JexLeakyBucketQueue* q) {
  JexRateTrackerDestruct(&q->enqueueRate);
  JexRateTrackerDestruct(&q->sentRate);
  JexRateTrackerDestruct(&q->delay);
  JexAllocatorDeallocateArray(q->entries.allocator, q->entries.begin, RingCapacity(&q->entries),
                              sizeof(JexLeakyBucketEntry));
}

// Name history.
JexLeakyBucketName* NewName(JexAllocator* allocator, const char* text) {
  JexSizeT length = strlen(text);
  JexSizeT bytes;
  if (!JexAllocatorArrayBytes(allocator, length, 1, sizeof(JexLeakyBucketName), &bytes))
    return nullptr;
  auto* n = (JexLeakyBucketName*)JexAllocatorAllocate(allocator, bytes);
  if (n == nullptr) return nullptr;
  n->next = nullptr;
  // Kept in the node because JexAllocatorDeallocate needs the size again in NamesDestruct.
  n->bytes = bytes;
  memcpy(n->text, text, length + 1);
  return n;
}

void NamesDestruct(JexLeakyBucketNameHistory* h) {
  for (JexLeakyBucketName* n = h->newest; n != nullptr;) {
    JexLeakyBucketName* next = n->next;
    JexAllocatorDeallocate(h->allocator, n, n->bytes);
    n = next;
  }
  h->newest = nullptr;
  JexCriticalSectionDestruct(&h->lock);
}

// Main lock held.
void Cap(JexLeakyBucket* b) {
  // At 1000000 bps the cap is 1000000 * 50000000 / 8000000000 = 6250 bytes. A rate of 0 gives a
  // cap of 0, which removes a surplus but leaves a deficit as it is.
  int64_t cap = MulDiv(b->rate, (uint64_t)kCapTime, 8000000000ull);
  if (b->level > cap) {
    BUCKET_LOG(JEX_LOGLEVEL_DEBUG,
               "%s: capping bucket to %lld bytes (%s at %lld bps) from %lld bytes", Name(b),
               (long long)cap, Duration(kCapTime).text, (long long)b->rate, (long long)b->level);
    b->level = cap;
  }
}

// Main lock held. The elapsed time is clamped to the cap's 50 ms before it
// is multiplied: more credit would be capped away anyway, and the product
// stays far from overflow whatever the gap.
void Fill(JexLeakyBucket* b, int64_t t) {
  // At rate 0 nothing accrues, yet lastFillTime still moves below, so time spent without a rate is
  // not credited once one is set.
  if (b->rate != 0 && b->lastFillTime != kNever) {
    int64_t elapsed = t - b->lastFillTime;
    if (elapsed < 0) {
      BUCKET_LOG(JEX_LOGLEVEL_DEBUG, "%s: time went backwards by %s", Name(b),
                 Duration(-elapsed).text);
    } else {
      // At 1000000 bps a gap of 200 ms is credited as 50 ms, 6250 bytes. With a deficit of 10000
      // bytes the level then reaches -3750, so a deep deficit takes several fills to clear.
      int64_t clamped = elapsed > kCapTime ? kCapTime : elapsed;
      int64_t credit = MulDiv(b->rate, (uint64_t)clamped, 8000000000ull);
      BUCKET_LOG(JEX_LOGLEVEL_DEBUG,
                 "%s: refilling bucket %lld bytes (to %lld bytes) after %s at %lld bps", Name(b),
                 (long long)credit, (long long)(b->level + credit), Duration(elapsed).text,
                 (long long)b->rate);
      b->level += credit;
    }
  }
  b->lastFillTime = t;
  Cap(b);
}

// Includes entries marked removed, as they stay in the ring until a pass pops them.
JexSizeT QueuedPackets(JexLeakyBucket* b) {
  JexSizeT n = 0;
  for (auto& q : b->queues) n += Count(&q.entries);
  return n;
}

// Gives strict priority: a queue is reached only when all lower-numbered ones are empty. A marked
// entry still makes its queue non-empty, so that it gets popped and handed to the drop callback.
int FirstNonEmpty(JexLeakyBucket* b) {
  for (int i = 0; i < JEX_LEAKY_BUCKET_QUEUES; ++i)
    if (!Empty(&b->queues[i].entries)) return i;
  return -1;
}

// Main lock held: entries of the normal queues older than their threshold
// are marked removed.
void ApplyThresholds(JexLeakyBucket* b, int64_t now) {
  // Indexes 1 and 3 are the two normal queues. Entries are only marked here, because the ring
  // gives up entries only at its head; JexLeakyBucketExecute later passes them to the drop
  // callback.
  for (int i = 1; i <= 3; i += 2) {
    JexLeakyBucketQueue* q = &b->queues[i];
    ForEach(&q->entries, [&](JexLeakyBucketEntry* e) {
      if (!e->removed && now - e->enqueueTime > q->thresholds[e->priorityIndex & 7]) {
        e->removed = true;
        // queuedBytes covers unmarked entries only. The size is subtracted once, at marking, and
        // the pop skips the subtraction for marked entries.
        q->queuedBytes -= (int64_t)e->size;
      }
    });
  }
}

int InvalidPair(JexLeakyBucket* b, const char* function, uint32_t category, uint32_t tolerance) {
  // Returns the queue index for a valid pair too; callers use it as their lookup and give up on a
  // negative result.
  int index = QueueIndex(category, tolerance);
  if (index < 0)
    JEX_LOG_ERROR(JexLeakyBucketLogCategory,
                  "%s: Invalid category (%s) / delay tolerance (%s) pair for leaky bucket", Name(b),
                  CategoryName(category), ToleranceName(tolerance));
  (void)function;
  return index;
}

}  // namespace

JexLeakyBucket* JexLeakyBucketConstruct(JexLeakyBucket* bucket, JexAllocator* allocator,
                                        JexTimerManager* timerManager, void* context,
                                        JexLeakyBucketPacketCallback sendCallback,
                                        JexLeakyBucketPacketCallback dropCallback,
                                        const int64_t thresholds[2][JEX_LEAKY_BUCKET_PRIORITIES]) {
  int64_t never[JEX_LEAKY_BUCKET_PRIORITIES], filler[JEX_LEAKY_BUCKET_PRIORITIES];
  for (int i = 0; i < JEX_LEAKY_BUCKET_PRIORITIES; ++i) {
    never[i] = kNever;
    filler[i] = kFillerAge;
  }
  // In queue order: retransmissions in queues 0 and 2 never age out, normal packets take the
  // caller's row 0 for low and row 1 for high tolerance, and filler expires after 100 ms at every
  // priority.
  const int64_t* tables[JEX_LEAKY_BUCKET_QUEUES] = {never, thresholds[0], never, thresholds[1],
                                                    filler};
  for (int i = 0; i < JEX_LEAKY_BUCKET_QUEUES; ++i)
    QueueConstruct(&bucket->queues[i], allocator, tables[i]);
  JexRateTrackerConstruct(&bucket->directSendRate, kRateWindow, allocator);
  bucket->sendCallback = sendCallback;
  bucket->dropCallback = dropCallback;
  bucket->passBegin = nullptr;
  bucket->passEnd = nullptr;
  bucket->context = context;
  bucket->level = 0;
  bucket->lastFillTime = 0;
  bucket->rate = 0;
  bucket->timerManager = timerManager;
  bucket->nextRunTime = kNever;
  bucket->timerScheduled = bucket->resetting = bucket->stopped = false;
  bucket->destroyedFlag = nullptr;
  bucket->names.allocator = allocator;
  bucket->names.newest = nullptr;
  // The fallible steps come last and in this order; each failure label undoes the steps before it
  // by falling through the labels below.
  if (JexCriticalSectionConstruct(&bucket->lock) == nullptr) goto fail_lock;
  if (JexTimerConstruct(&bucket->timer, &JexLeakyBucketExecute, bucket, timerManager) == nullptr)
    goto fail_timer;
  if (JexCriticalSectionConstruct(&bucket->names.lock) == nullptr) goto fail_names_lock;
  // Guarantees that newest is never null after construction, which JexLeakyBucketSetName and
  // JexLeakyBucketGetName rely on when they read it unchecked.
  bucket->names.newest = NewName(allocator, "");
  if (bucket->names.newest == nullptr) goto fail_name;
  return bucket;

fail_name:
  JexCriticalSectionDestruct(&bucket->names.lock);
fail_names_lock:
  JexTimerDestruct(&bucket->timer);
fail_timer:
  JexCriticalSectionDestruct(&bucket->lock);
fail_lock:
  JexRateTrackerDestruct(&bucket->directSendRate);
  for (auto& q : bucket->queues) QueueDestruct(&q);
  return nullptr;
}

void JexLeakyBucketDestruct(JexLeakyBucket* bucket) {
  JexCriticalSectionEnter(&bucket->lock);
  // Tells a pass that is inside a callback that the bucket is going away; the flag is on that
  // pass's stack and so outlives the bucket.
  if (bucket->destroyedFlag != nullptr) *bucket->destroyedFlag = true;
  JexCriticalSectionLeave(&bucket->lock);
  // The timer goes before the names, the lock and the queues, all of which its callback uses.
  JexTimerDestruct(&bucket->timer);
  NamesDestruct(&bucket->names);
  JexCriticalSectionDestruct(&bucket->lock);
  JexRateTrackerDestruct(&bucket->directSendRate);
  for (auto& q : bucket->queues) QueueDestruct(&q);
}

void JexLeakyBucketSetPassHooks(JexLeakyBucket* bucket, JexLeakyBucketPassHook begin,
                                JexLeakyBucketPassEndHook end) {
  JexCriticalSectionEnter(&bucket->lock);
  // Both hooks or neither, so that a pass which called the first can call the second without a
  // null check.
  bool both = begin != nullptr && end != nullptr;
  bucket->passBegin = both ? begin : nullptr;
  bucket->passEnd = both ? end : nullptr;
  JexCriticalSectionLeave(&bucket->lock);
}

bool JexLeakyBucketSetName(JexLeakyBucket* bucket, const char* name) {
  JexLeakyBucketNameHistory* h = &bucket->names;
  JexCriticalSectionEnter(&h->lock);
  bool ok = true;
  if (strcmp(h->newest->text, name) != 0) {
    JexLeakyBucketName* n = NewName(h->allocator, name);
    if (n == nullptr) {
      ok = false;
    } else {
      // The old name stays linked behind the new one. Pointers handed out by JexLeakyBucketGetName
      // thus remain valid across a rename, until NamesDestruct. Each change of name costs memory
      // for the bucket's lifetime; setting the current name again adds nothing.
      n->next = h->newest;
      h->newest = n;
    }
  }
  JexCriticalSectionLeave(&h->lock);
  return ok;
}

// Also reached from log lines under the main lock, so code holding the names lock must not take
// the main lock. The result belongs to the bucket and must not be freed.
const char* JexLeakyBucketGetName(JexLeakyBucket* bucket) {
  JexCriticalSectionEnter(&bucket->names.lock);
  const char* text = bucket->names.newest->text;
  JexCriticalSectionLeave(&bucket->names.lock);
  return text;
}

bool JexLeakyBucketSetRate(JexLeakyBucket* bucket, uint64_t rate, int64_t time) {
  if (time == kNever) time = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&bucket->lock);
  // The time up to now is credited at the old rate before the new one takes over; the Cap below
  // then trims the level if the rate went down.
  Fill(bucket, time);
  BUCKET_LOG(JEX_LOGLEVEL_DEBUG, "%s: setting rate to %lld bps", Name(bucket), (long long)rate);
  bucket->rate = rate;
  Cap(bucket);
  JexCriticalSectionLeave(&bucket->lock);
  return true;
}

void JexLeakyBucketReportSend(JexLeakyBucket* bucket, uint32_t delayTolerance, JexSizeT bytes,
                              int64_t time) {
  JexCriticalSectionEnter(&bucket->lock);
  // These bytes never went through a queue but use the same budget. They can push the level below
  // zero, which holds queued packets back until fills make up for it.
  bucket->level -= (int64_t)bytes;
  if (delayTolerance == JEX_LEAKY_BUCKET_DELAY_ZERO)
    JexRateTrackerUpdate(&bucket->directSendRate, (uint64_t)bytes * 8, time);
  else
    JEX_LOG_WARNING(JexLeakyBucketLogCategory,
                    "%s: %zu bytes of surprising non-zero delay type %d reported", Name(bucket),
                    (size_t)bytes, (int)delayTolerance);
  JexCriticalSectionLeave(&bucket->lock);
}

bool JexLeakyBucketClaimSend(JexLeakyBucket* bucket, uint32_t delayTolerance, JexSizeT size,
                             uint32_t category) {
  int index = InvalidPair(bucket, "JexLeakyBucketClaimSend", category, delayTolerance);
  if (index < 0) return false;
  JexLeakyBucketQueue* q = &bucket->queues[index];
  int64_t now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&bucket->lock);
  // A scheduled pass may still have packets to send: claiming beside it
  // would let this one overtake them.
  bool idle = !bucket->timerScheduled && !bucket->stopped && !bucket->resetting &&
              bucket->destroyedFlag == nullptr && FirstNonEmpty(bucket) < 0;
  // Credit is brought up to date only when a claim is possible; otherwise the pass does its own
  // fill.
  if (idle) Fill(bucket, now);
  // Any positive level is enough, whatever the size: at level 100 a 1200-byte packet is granted
  // and leaves -1100, which later packets wait out.
  bool claimed = idle && bucket->level > 0;
  if (claimed) {
    uint64_t bits = (uint64_t)size * 8;
    // The claimed packet is recorded as enqueued and sent at the same moment with no delay, so the
    // queue's statistics include it although it never enters the ring.
    JexRateTrackerUpdate(&q->enqueueRate, bits, now);
    JexRateTrackerUpdate(&q->sentRate, bits, now);
    JexRateTrackerUpdate(&q->delay, 0, now);
    bucket->level -= (int64_t)size;
  }
  JexCriticalSectionLeave(&bucket->lock);
  return claimed;
}

bool JexLeakyBucketSend(JexLeakyBucket* bucket, uint32_t delayTolerance, void* packet,
                        JexSizeT size, uint32_t rtpTimestamp, uint16_t frameNumber,
                        uint32_t category, uint8_t priorityIndex, uint32_t ssrc) {
  int index = InvalidPair(bucket, "JexLeakyBucketSend", category, delayTolerance);
  if (index < 0) return false;
  JexLeakyBucketQueue* q = &bucket->queues[index];
  int64_t now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&bucket->lock);
  // The mask keeps the priority within 0 to 7, as JexLeakyBucketExecute indexes the thresholds
  // with it directly.
  JexLeakyBucketEntry e = {
      packet, now, size, rtpTimestamp, ssrc, frameNumber, (uint8_t)(priorityIndex & 7), false};
  // On false no callback will see the packet, so it remains the caller's.
  if (!Push(&q->entries, e)) {
    JexCriticalSectionLeave(&bucket->lock);
    return false;
  }
  q->queuedBytes += (int64_t)size;
  JexRateTrackerUpdate(&q->enqueueRate, (uint64_t)size * 8, now);
  // The flag also stays set while a timer pass runs, so a packet sent from a callback only joins
  // its queue; that pass serves it or schedules the next run.
  if (bucket->timerScheduled) {
    BUCKET_LOG(JEX_LOGLEVEL_RECEIVED,
               "%s: enqueued %zu byte packet on %s queue.  Timer is already running.", Name(bucket),
               (size_t)size, kQueueNames[index]);
    JexCriticalSectionLeave(&bucket->lock);
    return true;
  }
  int64_t next;
  if (bucket->level >= 0) {
    next = now;
    BUCKET_LOG(
        JEX_LOGLEVEL_RECEIVED,
        "%s: enqueued %zu byte packet on %s queue.  Timer is not running, bucket is %lld in surplus, timer "
        "scheduled to run immediately.",
        Name(bucket), (size_t)size, kQueueNames[index], (long long)bucket->level);
  } else {
    // One tick is the longest wait; the computed wait can only shorten it.
    int64_t delay = kTick;
    int64_t after = bucket->level + (int64_t)size;
    if (bucket->rate != 0 && after >= 0) {
      int64_t wait = MulDiv((uint64_t)after, 8000000000ull, bucket->rate);
      if (wait < delay) delay = wait;
    }
    next = now + delay;
    BUCKET_LOG(
        JEX_LOGLEVEL_RECEIVED,
        "%s: enqueued %zu byte packet on %s queue.  Timer is not running, bucket is %lld in deficit, timer "
        "scheduled for %s from now.",
        Name(bucket), (size_t)size, kQueueNames[index], (long long)bucket->level,
        Duration(delay).text);
  }
  bucket->nextRunTime = next;
  // Set under the lock before the timer is started, so a pass that fires at once finds it set and
  // can clear it without being overwritten.
  bucket->timerScheduled = true;
  JexCriticalSectionLeave(&bucket->lock);
  // The absolute time handed to the timer is kept at 1 or above.
  JexTimerStartAbsoluteWithCallback(&bucket->timer, next <= 0 ? 1 : next, nullptr);
  return true;
}

// Timer callback, also called directly by JexLeakyBucketQueueReset to empty the queues. Each
// popped packet goes to one of the two callbacks, with the lock released. The callbacks and the
// context are copied first, so that nothing is read from the bucket while the lock is not held.
void JexLeakyBucketExecute(JexTimer* timer, void* data) {
  (void)timer;
  auto* b = (JexLeakyBucket*)data;
  bool destroyed = false;
  int64_t now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&b->lock);
  JexLeakyBucketPacketCallback send = b->sendCallback, drop = b->dropCallback;
  JexLeakyBucketPassEndHook passEnd = b->passEnd;
  bool begun = false;
  void* context = b->context;
  // Doubles as the sign that a pass is running, which JexLeakyBucketClaimSend checks.
  b->destroyedFlag = &destroyed;
  if (!b->stopped) Fill(b, now);
  size_t sentPackets = 0, sentBytes = 0, droppedPackets = 0;
  for (;;) {
    // A stopped bucket ignores the level, so the loop runs until every queue is empty.
    if (!(b->level > 0 || b->stopped)) break;
    // Looked up again for each packet, because queues may change while the lock is released; a
    // retransmission queued during a callback goes ahead of waiting normal packets.
    int index = FirstNonEmpty(b);
    if (index < 0) break;
    JexLeakyBucketQueue* q = &b->queues[index];
    JexLeakyBucketEntry e = Pop(&q->entries);
    if (!e.removed) q->queuedBytes -= (int64_t)e.size;
    // The age is checked here too, since marking happens only in the byte and drain-time queries
    // and does not cover filler. Dropped packets leave the level alone, so expired ones use up no
    // credit.
    bool dropIt = b->stopped || e.removed || now - e.enqueueTime > q->thresholds[e.priorityIndex];
    if (dropIt) {
      ++q->droppedPackets;
      ++droppedPackets;
    } else {
      int64_t delay = now - e.enqueueTime;
      // A packet queued during an earlier callback of this pass can be newer than now. The clock
      // is read again for it, and only a delay that is still negative is treated as time going
      // backwards.
      if (delay < 0) {
        now = JexTimeGetCurrentMonotonicTime();
        delay = now - e.enqueueTime;
        if (delay < 0) {
          BUCKET_LOG(JEX_LOGLEVEL_DEBUG, "%s: time went backwards by %s", Name(b),
                     Duration(-delay).text);
          delay = 0;
        }
      }
      JexRateTrackerUpdate(&q->sentRate, e.size * 8, now);
      JexRateTrackerUpdate(&q->delay, (uint64_t)delay, now);
      if (delay > q->largestDelay) q->largestDelay = delay;
      b->level -= (int64_t)e.size;
      ++sentPackets;
      sentBytes += e.size;
    }
    // The begin hook runs once, just before the first packet of the pass, so a pass that handles
    // none calls neither hook.
    JexLeakyBucketPassHook passBegin = begun ? nullptr : b->passBegin;
    // Read together with the begin hook under the lock, so the two match even if the hooks were
    // replaced since the pass started.
    if (passBegin != nullptr) passEnd = b->passEnd;
    JexCriticalSectionLeave(&b->lock);
    if (passBegin != nullptr) {
      passBegin();
      begun = true;
    }
    if (dropIt) {
      if (drop != nullptr) drop(context, e.packet);
    } else if (send != nullptr) {
      send(context, e.packet);
    }
    // The callback may have destroyed the bucket. From here only locals may be used, and the end
    // hook gets null in place of the context.
    if (destroyed) {
      if (begun) passEnd(nullptr);
      return;
    }
    JexCriticalSectionEnter(&b->lock);
  }
  // The pass's packets leave before it stops counting as scheduled, so that
  // a packet claimed on another thread cannot overtake them.
  if (begun) {
    JexCriticalSectionLeave(&b->lock);
    passEnd(context);
    JexCriticalSectionEnter(&b->lock);
  }
  int64_t next = kNever;
  bool empty = FirstNonEmpty(b) < 0;
  if (b->stopped && empty) {
    BUCKET_LOG(
        JEX_LOGLEVEL_SENT,
        "%s: timer execution complete, leaky bucket stopped.  Sent %zu packets (%zu bytes), dropped %zu packets.",
        Name(b), sentPackets, sentBytes, droppedPackets);
  } else if (empty) {
    BUCKET_LOG(
        JEX_LOGLEVEL_SENT,
        "%s: timer execution complete, no remaining queued packets, bucket at %lld. Sent %zu packets (%zu "
        "bytes), dropped %zu packets. Filler timer reset for %s from current time.",
        Name(b), (long long)b->level, sentPackets, sentBytes, droppedPackets, "(not reset)");
  } else {
    // Possible although the loop stops only on an empty bucket or empty queues: the lock was
    // released for the end hook, and packets may have arrived meanwhile.
    if (b->level > 0) {
      next = now;
    } else if (b->nextRunTime == kNever) {
      next = now + kTick;
    } else {
      // Runs stay on the planned 10 ms grid unless more than a tick late. Planned for 100 ms and
      // run at 103 ms, the next is at 110 ms; run at 115 ms, it is at 125 ms.
      next = (b->nextRunTime + kTick >= now ? b->nextRunTime : now) + kTick;
    }
    BUCKET_LOG(
        JEX_LOGLEVEL_SENT,
        "%s: timer execution complete, still have %zu packets queued, bucket at %lld. Sent %zu packets (%zu "
        "bytes), dropped %zu packets.  Timer reset for %s from current time.",
        Name(b), QueuedPackets(b), (long long)b->level, sentPackets, sentBytes, droppedPackets,
        Duration(next - now).text);
  }
  b->nextRunTime = next;
  // Cleared under the lock before the local flag goes out of scope; otherwise
  // JexLeakyBucketDestruct would write to a dead stack slot.
  b->destroyedFlag = nullptr;
  b->timerScheduled = next != kNever;
  JexCriticalSectionLeave(&b->lock);
  if (next != kNever) JexTimerStartAbsoluteWithCallback(&b->timer, next <= 0 ? 1 : next, nullptr);
}

// Drops every queued packet through the drop callback and clears the statistics. The level and the
// rate are kept, and the bucket stays stopped until JexLeakyBucketStart.
void JexLeakyBucketQueueReset(JexLeakyBucket* bucket) {
  JexCriticalSectionEnter(&bucket->lock);
  // Makes JexLeakyBucketStart fail until the reset is over, so the pass below cannot turn back
  // into a sending one.
  bucket->resetting = true;
  bucket->stopped = true;
  bucket->timerScheduled = false;
  JexCriticalSectionLeave(&bucket->lock);
  JexTimerStop(&bucket->timer);
  // Runs on the calling thread, so the drop callbacks do as well. The main lock must be free here,
  // because the pass takes it itself.
  JexLeakyBucketExecute(&bucket->timer, bucket);
  JexCriticalSectionEnter(&bucket->lock);
  for (auto& q : bucket->queues) {
    if (!Empty(&q.entries) || q.queuedBytes != 0)
      JEX_LOG_ERROR(JexLeakyBucketLogCategory,
                    "Leaky bucket queue reset when not empty (%zu packets, %zu bytes queued)",
                    (size_t)Count(&q.entries), (size_t)q.queuedBytes);
    JexRateTrackerReset(&q.enqueueRate);
    JexRateTrackerReset(&q.sentRate);
    JexRateTrackerReset(&q.delay);
    q.droppedPackets = 0;
    q.largestDelay = 0;
  }
  bucket->resetting = false;
  JexCriticalSectionLeave(&bucket->lock);
}

bool JexLeakyBucketStart(JexLeakyBucket* bucket) {
  JexCriticalSectionEnter(&bucket->lock);
  bool ok = !bucket->resetting;
  // Starts no timer; the next JexLeakyBucketSend does that.
  if (ok) bucket->stopped = false;
  JexCriticalSectionLeave(&bucket->lock);
  return ok;
}

int64_t JexLeakyBucketGetLeakyBucketDelay(JexLeakyBucket* bucket, uint32_t delayTolerance,
                                          uint32_t category, int64_t time) {
  if (delayTolerance == JEX_LEAKY_BUCKET_DELAY_ZERO) return 0;
  int index = InvalidPair(bucket, "JexLeakyBucketGetLeakyBucketDelay", category, delayTolerance);
  if (index < 0) return 0;
  // The highest queueing delay the tracker reports at time; claimed packets enter it as 0 and
  // dropped ones not at all.
  return (int64_t)JexRateTrackerGetPeakAtTime(&bucket->queues[index].delay, time);
}

bool JexLeakyBucketGetQueueStats(JexLeakyBucket* bucket, uint32_t delayTolerance, uint32_t category,
                                 JexLeakyBucketQueueStats* stats) {
  if (delayTolerance == JEX_LEAKY_BUCKET_DELAY_ZERO) return false;
  int index = InvalidPair(bucket, "JexLeakyBucketGetQueueStats", category, delayTolerance);
  if (index < 0) return false;
  JexLeakyBucketQueue* q = &bucket->queues[index];
  stats->peakDelay =
      (int64_t)JexRateTrackerGetPeakAtTime(&q->delay, JexTimeGetCurrentMonotonicTime());
  JexCriticalSectionEnter(&bucket->lock);
  // Marked entries still count as queued, and they count as dropped only once a pass has popped
  // them.
  stats->packetsQueued = (uint32_t)Count(&q->entries);
  stats->droppedPackets = (uint32_t)q->droppedPackets;
  JexCriticalSectionLeave(&bucket->lock);
  return true;
}

namespace {

// Under the lock: the bytes queued at time, packets past their threshold
// taken out first.
int64_t QueuedBytesLocked(JexLeakyBucket* bucket, int64_t time) {
  // So even a query changes state: packets it marks will be dropped, not sent, by a later pass.
  ApplyThresholds(bucket, time);
  int64_t bytes = 0;
  // Filler, queue 4, is left out, so it does not add to the reported backlog or drain time.
  for (int i = 0; i < 4; ++i) bytes += bucket->queues[i].queuedBytes;
  return bytes;
}

}  // namespace

int64_t JexLeakyBucketGetQueuedBytes(JexLeakyBucket* bucket, int64_t time) {
  JexCriticalSectionEnter(&bucket->lock);
  int64_t bytes = QueuedBytesLocked(bucket, time);
  JexCriticalSectionLeave(&bucket->lock);
  return bytes;
}

int64_t JexLeakyBucketGetQueueDrainTime(JexLeakyBucket* bucket, int64_t time) {
  JexCriticalSectionEnter(&bucket->lock);
  int64_t bytes = QueuedBytesLocked(bucket, time);
  uint64_t rate = bucket->rate;
  JexCriticalSectionLeave(&bucket->lock);
  // Without a rate no drain time can be computed, so 0 here does not imply an empty queue.
  // Otherwise 125000 bytes at 1000000 bps take 1000000000 ns, one second. The current level is not
  // taken into account.
  if (rate == 0 || bytes <= 0) return 0;
  uint64_t ns = (uint64_t)bytes * 8 * 1000000000ull / rate;
  return ns > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)ns;
}

uint64_t JexLeakyBucketGetInputRate(JexLeakyBucket* bucket, int64_t time) {
  uint64_t rate = JexRateTrackerGetRateAtTime(&bucket->directSendRate, time);
  // Covers all five queues, filler included, on top of the bytes reported as sent directly.
  for (auto& q : bucket->queues) rate += JexRateTrackerGetRateAtTime(&q.enqueueRate, time);
  return rate;
}

uint64_t JexLeakyBucketGetDelayToleranceInputRate(JexLeakyBucket* bucket, uint32_t delayTolerance,
                                                  int64_t time) {
  switch (delayTolerance) {
    case JEX_LEAKY_BUCKET_DELAY_ZERO:
      return JexRateTrackerGetRateAtTime(&bucket->directSendRate, time);
    case JEX_LEAKY_BUCKET_DELAY_LOW:
      // The retransmission and normal queues of one tolerance are added up; filler appears in
      // neither sum, so the sums for all tolerances can be less than JexLeakyBucketGetInputRate.
      return JexRateTrackerGetRateAtTime(&bucket->queues[0].enqueueRate, time) +
             JexRateTrackerGetRateAtTime(&bucket->queues[1].enqueueRate, time);
    case JEX_LEAKY_BUCKET_DELAY_HIGH:
      return JexRateTrackerGetRateAtTime(&bucket->queues[2].enqueueRate, time) +
             JexRateTrackerGetRateAtTime(&bucket->queues[3].enqueueRate, time);
    default:
      return 0;
  }
}

uint64_t JexLeakyBucketGetQueueInputRate(JexLeakyBucket* bucket, uint32_t delayTolerance,
                                         uint32_t category, int64_t time) {
  if (delayTolerance == JEX_LEAKY_BUCKET_DELAY_ZERO)
    return JexRateTrackerGetRateAtTime(&bucket->directSendRate, time);
  int index = QueueIndex(category, delayTolerance);
  return index < 0 ? 0 : JexRateTrackerGetRateAtTime(&bucket->queues[index].enqueueRate, time);
}

JexSizeT JexLeakyBucketRemovePackets(JexLeakyBucket* bucket, uint32_t delayTolerance, uint32_t ssrc,
                                     uint32_t rtpTimestamp, uint16_t frameNumber) {
  int index = delayTolerance == JEX_LEAKY_BUCKET_DELAY_LOW    ? 1
              : delayTolerance == JEX_LEAKY_BUCKET_DELAY_HIGH ? 3
                                                              : -1;
  // Only the two normal queues can be thinned out; retransmissions and filler are not touched.
  if (index < 0) return 0;
  JexLeakyBucketQueue* q = &bucket->queues[index];
  JexSizeT marked = 0;
  JexCriticalSectionEnter(&bucket->lock);
  ForEach(&q->entries, [&](JexLeakyBucketEntry* e) {
    if (e->removed || e->ssrc != ssrc) return;
    // A timestamp of 0 selects every packet of the ssrc. Otherwise packets with that timestamp are
    // kept, as are those whose frame number is equal or later in 16-bit wrapping order. With
    // frameNumber 2, an entry numbered 5 differs by 3 and stays, while 65535 differs by 65533, has
    // the top bit set, counts as earlier and is marked.
    if (rtpTimestamp != 0 && (e->rtpTimestamp == rtpTimestamp ||
                              ((uint16_t)(e->frameNumber - frameNumber) & 0x8000) == 0))
      return;
    e->removed = true;
    q->queuedBytes -= (int64_t)e->size;
    ++marked;
  });
  JexCriticalSectionLeave(&bucket->lock);
  return marked;
}

// Classes without a mapping, 1 among them, give 3, which ToleranceName prints as unsupported.
uint32_t JexLeakyBucketDelayToleranceFromClass(uint32_t senderClass) {
  switch (senderClass) {
    case 0:
      return 0;
    case 2:
      return 1;
    case 3:
      return 2;
    default:
      return 3;
  }
}

#undef BUCKET_LOG

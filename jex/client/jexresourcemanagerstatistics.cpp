// Measurements and what is derived from them: the CPU score, the trackers,
// the encoder and decoder frame hooks, the cycle-time evaluations, the
// bandwidth rings and shares, the spatial layers and their bit rates, and
// the once-a-second tick with the start and stop of CPU monitoring.
#include <math.h>

#include <atomic>

#include "jex/client/jexresourcemanager_impl.h"
#include "jex/os/jextime.h"

using namespace jexrm;

#define RM_LOG JexResourceManagerCategory
#define RM_UPDATES JexResourceManagerUpdatesCategory
#define RM_DECODE JexResourceManagerDecodeCategory
#define RM_PACE JexResourceManagerPACECategory

namespace {

// Length of history a tracker answers for. JexStatisticTrackerLessThan compares its 10 s and 6 s
// limits with spans cut to this window, and the long-term divisor of 20 one-second ticks covers
// the same time, so a change here shifts all of those judgements.
const int64_t kTrackerWindow = 20 * JEX_TIME_NANOSECONDS_PER_SECOND;
// Evaluations a starved decode side waits after lowering every sink before
// it may do so again: the host paces its asks a second apart and the
// senders' smaller pictures take another second or so to arrive.
const uint32_t kDecodeStarvedSettle = 3;

JexTime Now_() { return JexTimeGetCurrentMonotonicTime(); }

// Allocates nothing: the ring comes with the first PushFront_. Until then
// JexStatisticTrackerLessThan takes value as having held for the whole window, so the starting
// value given here already decides thresholds.
void TrackerInit_(JexStatisticTracker* t, JexAllocator* a, uint32_t value, uint32_t kind) {
  t->ring = nullptr;
  t->capacity = t->head = t->count = 0;
  t->allocator = a;
  t->value = value;
  t->window = kTrackerWindow;
  t->kind = kind;
}

// Leaves an empty tracker that can be freed again or filled anew, since capacity 0 makes the next
// push allocate. The capacity must still be the allocated one when the array is handed back.
void TrackerFree_(JexStatisticTracker* t) {
  if (t->ring != nullptr)
    JexAllocatorDeallocateArray(t->allocator, t->ring, t->capacity, sizeof(JexStatisticTrackerSample));
  t->ring = nullptr;
  t->capacity = t->count = t->head = 0;
}

// The i-th newest sample.
JexStatisticTrackerSample* At_(const JexStatisticTracker* t, uint32_t i) {
  // Samples run from head upward toward older ones and wrap. With capacity 32 and head 31, sample
  // 0 sits in slot 31 and sample 1 in slot 0. The capacity must not be zero here.
  return t->ring + (t->head + i) % t->capacity;
}

// Puts a new newest sample in front and grows the ring when it is full. If the allocation fails it
// returns false before touching the tracker, so the old samples stay readable.
bool PushFront_(JexStatisticTracker* t, JexStatisticTrackerSample s) {
  if (t->count == t->capacity) {
    uint32_t grown = t->capacity == 0 ? 32 : 2 * t->capacity;
    JexStatisticTrackerSample* ring = (JexStatisticTrackerSample*)JexAllocatorAllocateArray(
        t->allocator, grown, sizeof(JexStatisticTrackerSample));
    if (ring == nullptr) return false;
    // Copied newest first, which unrolls the wrap and lets the new ring start with head 0. This
    // has to happen while head and capacity still describe the old ring, because At_ uses both.
    for (uint32_t i = 0; i < t->count; ++i) ring[i] = *At_(t, i);
    if (t->ring != nullptr)
      JexAllocatorDeallocateArray(t->allocator, t->ring, t->capacity, sizeof *ring);
    t->ring = ring;
    t->capacity = grown;
    t->head = 0;
  }
  // One slot back from the newest. The capacity is added before the 1 is taken off because the
  // index is unsigned: head 0 with capacity 32 gives 31.
  t->head = (t->head + t->capacity - 1) % t->capacity;
  *At_(t, 0) = s;
  ++t->count;
  return true;
}

// The first record whose SSRC is not below ssrc: the records are kept in
// ascending SSRC order, so a decoded frame finds its stream in a few steps.
JexVideoSinkStatistics* StatisticsLowerBound_(JexResourceManagerStatistics* s, uint32_t ssrc) {
  JexVideoSinkStatistics* first = s->sinkStatistics.begin;
  JexSizeT n = JexVectorGetSize(&s->sinkStatistics);
  // Binary search. Records before first are below ssrc, and records from first + n onward are not.
  // When n reaches 0 the two meet, and first is the place to insert, which is the vector's end
  // when every SSRC is smaller.
  while (n > 0) {
    JexSizeT half = n / 2;
    if (first[half].ssrc < ssrc) {
      first += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return first;
}

// Exact match or null. The end test comes first because the lower bound may be one past the last
// record. The result points into the vector, so it is good only until the next insert or erase.
JexVideoSinkStatistics* FindSink_(JexResourceManagerStatistics* s, uint32_t ssrc) {
  JexVideoSinkStatistics* x = StatisticsLowerBound_(s, ssrc);
  return x != s->sinkStatistics.end && x->ssrc == ssrc ? x : nullptr;
}

// The statistics of the source whose id is the frame's number; the last
// match wins, as for the lookup by id.
JexVideoSourceStatistics* FindByNumber_(JexResourceManagerStatistics* s, int32_t number) {
  // Sources whose id is not a plain decimal number carry INT64_MIN as numericId, which no 32-bit
  // number equals, so they cannot be matched here.
  JexVideoSourceStatistics* found = nullptr;
  for (JexVideoSourceStatistics** p = s->sourceStatistics.begin; p != s->sourceStatistics.end; ++p)
    if ((*p)->numericId == (int64_t)number) found = *p;
  return found;
}

bool Enabled_(JexResourceManager* m) { return m != nullptr && m->enabled; }

// Adds the owner's video and audio figures, preferred or nominal. An owner that lacks the callback
// yields 0, which ComputeSendBwUsage then takes as a minimum that no bandwidth can fall below.
uint32_t SendersSum_(JexResourceManager* m, bool preferred) {
  if (m->ownerOps == nullptr) return 0;
  auto f = preferred ? m->ownerOps->getSendersPreferredBitRate : m->ownerOps->getSendersNominalBitRate;
  if (f == nullptr) return 0;
  return f(m->owner, JEX_SOURCETYPE_InteractiveVideo) + f(m->owner, JEX_SOURCETYPE_InteractiveAudio);
}

// True on the first call and on every divisor-th call after it: with divisor 5 that is calls 1, 6
// and 11. Divisor 0 switches the job off, though the counter still advances.
bool Tick_(uint32_t* counter, uint32_t divisor) {
  bool hit = divisor != 0 && *counter % divisor == 0;
  ++*counter;
  return hit;
}

}  // namespace

// ---------------------------------------------------------------------------
// CPU score

bool JexResourceManagerIsVersion60(void) { return false; }

// Computes cores times speed, scaled by the fraction N / D that the vendor and model pick. Vendor
// 1, model 20, no hyper-threading, 4 cores at 2000: N = 5 * 3 = 15, D = 4, so 15 * 4 * 2000 / 4 =
// 30000. A null record or a result of 0 gives 6000, which is 1500 * 4.
uint32_t JexResourceManagerGetCpuScore(const JexProcessorInfo* p) {
  // Shared by all calls in the process, so the score is logged once although callers may ask
  // often. Being atomic, it lets exactly one of several threads see false.
  static std::atomic<bool> logged{false};
  if (p == nullptr) return 6000;
  uint32_t kind = p->architecture, vendor = p->vendor, model = p->model;
  uint32_t cores = p->logicalCores, speed = p->frequency;
  bool arm = kind == 4 || kind == 5;
  bool simd = false;  // the processor record carries no Advanced SIMD flag on this platform
  // Hyper-threading counts only for architecture kinds 1 and 2, and only matters below for vendor
  // 1 models from 19 up, where it lifts the base from 5/4 to 9/4.
  bool ht = (kind == 1 || kind == 2) && p->hyperThreading;
  uint32_t N = 1, D = 1;
  switch (vendor) {
    case 1: {  // Intel
      uint32_t B;
      if (model >= 19) {
        B = ht ? 9 : 5;
        D = 4;
      } else if (model == 16) {
        B = 1;
        D = 1;
      } else {
        B = 3;
        D = 5;
      }
      // The model's own factor on top of the base B / D; factors with a fraction put it in D.
      // Model 24 without hyper-threading: N = 5 * 32 = 160, D = 4 * 5 = 20, a factor of 8. Model 0
      // falls to the last branch with base 3/5: 93 / 15, or 6.2.
      uint32_t x = 1;
      if (model >= 1 && model <= 18) x = 1;
      else if (model == 19) x = 2;
      else if (model == 20) x = 3;
      else if (model == 21 || model == 22) x = 4;
      else if (model == 23) x = 6;
      else if (model == 24) { x = 32; D *= 5; }
      else if (model == 25) x = 7;
      else if (model == 26 || model == 28) x = 9;
      else if (model == 27) x = 12;
      else { x = 31; D *= 3; }  // model 0, or 29 and above
      N = B * x;
      break;
    }
    case 2:  // AMD
      if ((model >= 30 && model <= 33) || model == 35) { N = 81; D = 100; }
      else if (model == 34) { N = 1; D = 1; }
      else if (model == 36) { N = 162; D = 100; }
      else if (model == 37) { N = 1863; D = 1000; }
      else if (model == 38) { N = 2106; D = 1000; }
      else if (model == 39) { N = 2187; D = 1000; }
      else if (model == 40) { N = 1134; D = 1000; }
      else if (model == 41 || model == 42) { N = 1296; D = 1000; }
      else { N = 729; D = 100; }
      break;
    case 3: {  // ARM
      bool s = arm && simd;
      // With simd false the base is 3/5. Model 44 then keeps 3/5, and model 48 gets 42/50, which
      // is 0.84.
      uint32_t B = s ? 2 : 3;
      D = s ? 1 : 5;
      if ((model >= 44 && model <= 47) || (model >= 50 && model <= 52)) N = B;
      else if (model == 48) { N = 14 * B; D *= 10; }
      else if (model == 49) { N = 16 * B; D *= 10; }
      else if (model == 53) N = 12 * B;
      else if (model == 54) { N = 36 * B; D *= 10; }
      else if (model == 55) N = 5 * B;
      else if (model == 56) { N = 55 * B; D *= 10; }
      else if (model == 57) { N = 66 * B; D *= 10; }
      else N = 12 * B;
      break;
    }
    case 4: {  // Qualcomm
      bool s = arm && simd;
      uint32_t B = s ? 2 : 3;
      D = s ? 1 : 5;
      if (model < 59) N = 12 * B;
      else if (model <= 62) N = B;
      else if (model == 63) N = 8 * B;
      else N = 12 * B;
      break;
    }
    case 5:  // Apple
      D = 1;
      if (model == 67 || model == 68) N = 16;
      else if (model == 69 || model == 70) N = 32;
      else if (model == 71) N = 44;
      else if (model == 72) N = 54;
      else if (model == 73) N = 62;
      else if (model == 74) N = 74;
      else if (model == 75) N = 90;
      else N = 108;
      break;
    default:  // the core count enters twice here: a calibration of unknown processors
      // Since the final formula multiplies by cores again, an unknown processor of kind 1 with 4
      // cores at 2000 gets N = 24 and a score of 24 * 4 * 2000 = 192000.
      N = (kind == 4 ? 4 : 6) * cores;
      D = 1;
      break;
  }
  if (JexResourceManagerIsVersion60()) {
    N *= 4;
    D *= 5;
  }
  // Multiplied before dividing so that the fraction counts: 5 / 4 taken first would shrink to 1.
  // Zero cores or zero speed ends in 0 and so in the default below.
  uint32_t score = D != 0 ? N * cores * speed / D : 0;
  bool first = !logged.exchange(true);
  if (score == 0) {
    if (first) {
      JEX_LOG_WARNING(RM_LOG,
                      "Cpu Score is 0, using default value of (speed * num cores) -> %d * %d, "
                      "rateFactor numerator: %d, rateFactor Denominator: %d,",
                      1500, 4, (int)N, (int)D);
      JEX_LOG_WARNING(RM_LOG,
                      "speed: %u, cores: %u, ARM: %d, AMD: %d, NEON: %d, Core2: %d, Core i: %d, "
                      "Core i HT: %d",
                      speed, cores, kind == 4, vendor == 2, simd, vendor == 1 && model == 16,
                      vendor == 1 && model >= 19, vendor == 1 && model >= 19 && ht);
    }
    return 6000;
  }
  if (first)
    JEX_LOG_INFO(RM_LOG,
                 "Cpu Score is %d, processor speed: %d, num cores: %d, rateFactor numerator: %d, "
                 "rateFactor denominator: %d,",
                 (int)score, (int)speed, (int)cores, (int)N, (int)D);
  return score;
}

int32_t JexResourceManagerGetCurrentCpuUsage(JexResourceManager* m) {
  if (m == nullptr) {
    JEX_LOG_ERROR(RM_LOG, "Resource manager object is invalid : %p", (void*)m);
    return 0;
  }
  JexCpuUtilization* monitor = m->statistics.cpuUtilization;
  // 0 means either an idle machine or no monitor at all.
  // JexResourceManagerStatistitcsComputeAverageSinkCycleTime therefore does not take a 0 as a low
  // reading when it adapts its limits.
  return monitor != nullptr ? JexCpuUtilizationGetCurrentUsage(monitor) : 0;
}

// ---------------------------------------------------------------------------
// Trackers and per-source statistics

bool JexStatisticTrackerUpdate(JexStatisticTracker* t) {
  // The caller sets t->value first and then calls this. Only a changed value is stored, so a
  // sample's time is the moment its value began to hold, and it holds until the next newer sample.
  // False means that the ring could not grow.
  JexTime now = Now_();
  if (t->count == 0 || At_(t, 0)->value != t->value) {
    if (!PushFront_(t, JexStatisticTrackerSample{now, t->value})) return false;
  }
  JexTime start = now - t->window;
  // The walk goes from newest to oldest, so k ends at the oldest sample still inside the window,
  // or at 0 when none is.
  uint32_t k = 0;
  for (uint32_t i = 0; i < t->count; ++i)
    if (At_(t, i)->time > start) k = i;
  // Drops what lies before the window. With samples 3 s, 12 s and 25 s old, k is 1 and two remain;
  // the 12 s one is then moved to 20 s old. The remaining spans thus fill the window, which
  // JexStatisticTrackerLessThan checks.
  if (t->count > k + 1) t->count = k + 1;
  if (t->count > 0) At_(t, t->count - 1)->time = start;  // back-dated to the window's start
  return true;
}

// Tells whether the value stayed over T or at most T, by adding up the time spent on each side in
// the window. 0: over for more than 10 s. 1: at or under for more than 6 s. 2: neither. The layer
// code here only asks whether the answer is 0.
int JexStatisticTrackerLessThan(const JexStatisticTracker* t, uint32_t T) {
  JexTime now = Now_();
  JexTime start = now - t->window;
  JexTime over = 0, under = 0;
  const JexTime second = JEX_TIME_NANOSECONDS_PER_SECOND;
  if (t->count == 0) {
    if (t->value <= T) {
      under = t->window;
      JEX_LOG_DEBUG(RM_PACE, "Under Input Threshold  %d with a value of %d for %d seconds", (int)T,
                    (int)t->value, (int)(t->window / second));
    } else {
      over = t->window;
      JEX_LOG_DEBUG(RM_PACE, "Over Input Threshold  %d with a value of %d for %d seconds", (int)T,
                    (int)t->value, (int)(t->window / second));
    }
  } else {
    // Each sample covers the time from its own stamp to that of the next newer one, and the newest
    // reaches to now. With T = 300, a value of 500 for the last 8 s and 100 before it, over is 8 s
    // and under 12 s, so the answer is 1.
    JexTime prev = now;
    for (uint32_t i = 0; i < t->count; ++i) {
      const JexStatisticTrackerSample* s = At_(t, i);
      // The oldest span is cut at the window's start, or time from before it would be counted too.
      JexTime spanStart = s->time > start ? s->time : start;
      // A stamp later than the one before it in the walk counts as an empty span instead of taking
      // time away.
      JexTime d = prev - spanStart > 0 ? prev - spanStart : 0;
      if (s->value <= T) {
        under += d;
        JEX_LOG_DEBUG(RM_PACE, "Under Input Threshold  %d with a value of %d for %d seconds",
                      (int)T, (int)s->value, (int)(d / second));
      } else {
        over += d;
        JEX_LOG_DEBUG(RM_PACE, "Over Input Threshold  %d with a value of %d for %d seconds",
                      (int)T, (int)s->value, (int)(d / second));
      }
      prev = spanStart;
      // This sample already held when the window began, so older ones cannot add anything.
      if (s->time < start) break;
    }
  }
  // A mismatch is only logged; the verdict below is still given from the sums as they are.
  if (over + under != t->window) {
    JEX_LOG_ERROR(RM_PACE, "Time over threshold + time under threshold != time window");
    for (uint32_t i = 0; i < t->count; ++i)
      JEX_LOG_DEBUG(RM_PACE, "Sample time stamp: %lld, Sample Value: %d\n",
                    (long long)At_(t, i)->time, (int)At_(t, i)->value);
  }
  JEX_LOG_DEBUG(RM_PACE, "Input Threshold: %d, Time over: %d seconds, Time Under: %d seconds",
                (int)T, (int)(over / second), (int)(under / second));
  // Over is tested first, so it wins whenever it holds more than half of the 20 s window. If the
  // spans fill that window, anything else leaves at least 10 s under and returns 1; 2 remains for
  // sums that fall short.
  if (over > 10 * second) return 0;
  if (under > 6 * second) return 1;
  return 2;
}

// Builds the record of one source, or returns null with everything already taken given back
// through the labels in reverse order. The caller owns the result and ends it with
// JexVideoSourceStatisticsFree.
JexVideoSourceStatistics* JexVideoSourceStatisticsCreate(const JexString* sourceId,
                                                         JexAllocator* a) {
  JexVideoSourceStatistics* s = (JexVideoSourceStatistics*)JexAllocatorAllocate(a, sizeof *s);
  if (s == nullptr) return nullptr;
  // The zeroes carry meaning: JexVideoSourceStatisticsJudgeShedLevel reads shedJudgedAt 0 as never
  // judged and shedChangedAt 0 as never changed, and the sample ring starts empty at level 0.
  memset((void*)s, 0, sizeof *s);
  s->allocator = a;
  if (JexStringConstructCopy(&s->sourceId, sourceId) == nullptr) goto on_id;
  {
    // The inner block closes the scope of these variables before the labels, because a C++ goto
    // may not jump past an initialisation into its scope.
    char* end = nullptr;
    long long n = strtoll(sourceId->text, &end, 10);
    char canonical[24];
    // Stands for an id that is not a number; FindByNumber_ cannot match it.
    s->numericId = INT64_MIN;
    // The number counts only if printing it gives back the same text, so one number belongs to one
    // spelling. "7" is kept, while "07", "+7" and "7a" parse as 7 but stay without a number. A
    // value too large for strtoll comes back clamped and fails the range test.
    if (n >= INT32_MIN && n <= INT32_MAX) {
      snprintf(canonical, sizeof canonical, "%d", (int)n);
      if (strcmp(canonical, sourceId->text) == 0) s->numericId = n;
    }
  }
  s->encodedFrameSamples = (JexEncodedFrameStats*)JexAllocatorAllocateArray(
      a, JEX_VIDEOSOURCESTATISTICS_MAX_SAMPLES, sizeof(JexEncodedFrameStats));
  if (s->encodedFrameSamples == nullptr) goto on_samples;
  // These values act as measurements until real ones are set. For the target, 0xFFFFFFFF means
  // none given yet, and OnEncodedSizeChanged_ does not spread such a target over the layers.
  TrackerInit_(&s->minPixelRateTracker, a, 3456000, 0);
  TrackerInit_(&s->minBitRateTracker, a, 950000, 1);
  TrackerInit_(&s->maxBitRateTracker, a, 350000, 2);
  TrackerInit_(&s->targetBitRateTracker, a, 0xFFFFFFFFu, 3);
  // The starting point of the smoothing in the cycle-time evaluation, midway between its ordinary
  // limits of 1.5 and 4.0, so a new source begins as neither slow nor fast.
  s->cycleTimeRatio = 2.75f;
  return s;
on_samples:
  JexStringDestruct(&s->sourceId);
on_id:
  JexAllocatorDeallocate(a, s, sizeof *s);
  return nullptr;
}

// Accepts null. The record goes last because its allocator pointer is needed for everything inside
// it.
void JexVideoSourceStatisticsFree(JexVideoSourceStatistics* s) {
  if (s == nullptr) return;
  TrackerFree_(&s->minPixelRateTracker);
  TrackerFree_(&s->minBitRateTracker);
  TrackerFree_(&s->maxBitRateTracker);
  TrackerFree_(&s->targetBitRateTracker);
  JexAllocatorDeallocateArray(s->allocator, s->encodedFrameSamples,
                              JEX_VIDEOSOURCESTATISTICS_MAX_SAMPLES, sizeof(JexEncodedFrameStats));
  JexStringDestruct(&s->sourceId);
  JexAllocatorDeallocate(s->allocator, s, sizeof *s);
}

// Sample 0 is the newest; an index past the stored count gives null. The pointer leads into the
// ring, and a later frame may overwrite that slot, so callers use it while they have the hold.
const JexEncodedFrameStats* JexVideoSourceStatisticsGetSample(const JexVideoSourceStatistics* s,
                                                              uint32_t i) {
  if (i >= s->sampleCount) return nullptr;
  return s->encodedFrameSamples + (s->sampleHead + i) % JEX_VIDEOSOURCESTATISTICS_MAX_SAMPLES;
}

// Stores one frame in the fixed ring without allocating, which keeps the per-frame cost to a copy.
// sampleTotal keeps counting after the ring is full; the shed judgement uses it to tell how many
// frames are new.
void JexVideoSourceStatisticsUpdateEncodedFrameStats(JexVideoSourceStatistics* s,
                                                     const JexEncodedFrameStats* stats) {
  const uint32_t cap = JEX_VIDEOSOURCESTATISTICS_MAX_SAMPLES;
  if (s->sampleCount > cap) {
    JEX_LOG_WARNING(RM_LOG,
                    "Somehow we have more than the max number of needed samples in the video "
                    "source statistics buffer for source: %s.",
                    s->sourceId.text);
    return;
  }
  if (s->sampleCount == cap) --s->sampleCount;  // the oldest goes
  // In a full ring the slot before the head is the oldest sample's, so lowering the count above
  // and overwriting here replace exactly that one.
  s->sampleHead = (s->sampleHead + cap - 1) % cap;
  s->encodedFrameSamples[s->sampleHead] = *stats;
  ++s->sampleCount;
  ++s->sampleTotal;
}

namespace {

// Frame rate first (half a 30 fps camera's), then a quarter of the pixels
// (a layered encoder's top spatial layer), then the encoder's cheapest
// level, then a sixteenth of the pixels at 12 fps: never below 10 frames a
// second, never the whole picture. upCost is what the step back up to the
// level above multiplies the encoder's work by.
const JexResourceManagerShedStep kShedSteps[JEX_RESOURCEMANAGER_SHED_LEVELS] = {
    {.maxFrameRate = 0, .sizeShift = 0, .lowComplexity = false, .upCost = 1.0f},
    {.maxFrameRate = 15, .sizeShift = 0, .lowComplexity = false, .upCost = 2.0f},
    {.maxFrameRate = 15, .sizeShift = 1, .lowComplexity = false, .upCost = 4.0f},
    {.maxFrameRate = 15, .sizeShift = 1, .lowComplexity = true, .upCost = 1.5f},
    {.maxFrameRate = 12, .sizeShift = 2, .lowComplexity = true, .upCost = 5.0f},
};
// Starved: the encoder spent more than this share of the time encoding,
// or lost more than this share of its frames for waiting too long.
const float kShedStarvedBusy = 0.6f;
const float kShedStarvedDropped = 0.2f;
// ... or the process's control group ran out of its CPU quota in more
// than this share of the scheduler's periods (a process that fits its
// quota still runs it out now and then: eight endpoints of a conference,
// each held to 0.4 of a core, did in 45 % of the periods and kept up; two
// at a tenth of a core did in 88 % and fell behind).
const float kShedStarvedThrottled = 0.7f;
// Room for the step back up: with the step's extra work the encoder would
// still be busy less than this share of the time.
const float kShedEasyBusy = 0.3f;
// ... and the quota ran out in fewer than this share of the periods (a
// process that bursts now and then, at start-up or a key picture, is not
// held back at the lower level for it).
const float kShedEasyThrottled = 0.2f;
// Least time between two level changes, shorter downward than upward: a struggling encoder gets
// relief soon, while a recovered one must wait longer, which keeps the level from swinging back
// and forth.
const JexTime kShedDownHold = 2 * JEX_TIME_NANOSECONDS_PER_SECOND;
const JexTime kShedUpHold = 5 * JEX_TIME_NANOSECONDS_PER_SECOND;
// Judgements in a row that must agree before a step. At one judgement a second this asks for about
// 2 s of starvation to go down and 5 s of ease to go up; a single differing judgement starts the
// count over.
const uint32_t kShedDownTicks = 2;
const uint32_t kShedUpTicks = 5;

// What an encode needed: the CPU its thread ran, where known, else its whole
// time. On a busy machine the encode also waits for a core; that wait is no
// sign that the encoder is too slow for it (starvation shows in frames lost
// for age and in a used-up quota instead).
int64_t EncodeNeedUs_(const JexEncodedFrameStats* f) {
  // A negative time counts as 0. The CPU time is used only when it is known and shorter than the
  // whole: 20000 us with 8000 us of CPU gives 8000, while a CPU time of 0 or of 25000 gives 20000.
  const int64_t whole = f->encodeTimeUs > 0 ? f->encodeTimeUs : 0;
  return f->encodeCpuTimeUs > 0 && f->encodeCpuTimeUs < whole ? f->encodeCpuTimeUs : whole;
}

}  // namespace

// Does not return null: a level past the table's end gets the last, deepest step.
const JexResourceManagerShedStep* JexResourceManagerGetShedStep(uint32_t level) {
  return &kShedSteps[level < JEX_RESOURCEMANAGER_SHED_LEVELS ? level
                                                             : JEX_RESOURCEMANAGER_SHED_LEVELS - 1];
}

// Decides from the frames since the last judgement whether the encoder must do less or may do
// more, and moves by at most one level per call. Returns true only when the level changed. now
// must come from one monotonic clock, and the caller needs the hold because the sample ring is
// read.
bool JexVideoSourceStatisticsJudgeShedLevel(JexVideoSourceStatistics* s, int64_t now,
                                            float throttledShare) {
  // The first call only sets the marks, as there is no span to judge yet. A time that did not
  // advance is turned away too, since elapsed is a divisor below. A now of 0 is stored as 1
  // because 0 means never judged.
  if (s->shedJudgedAt == 0 || now <= s->shedJudgedAt) {
    if (s->shedJudgedAt == 0) s->shedJudgedAt = now != 0 ? now : 1;
    s->shedSampleMark = s->sampleTotal;
    return false;
  }
  const int64_t elapsed = now - s->shedJudgedAt;
  uint64_t fresh = s->sampleTotal - s->shedSampleMark;
  // More frames may have arrived than the ring keeps; only those still stored can be read.
  if (fresh > s->sampleCount) fresh = s->sampleCount;
  s->shedSampleMark = s->sampleTotal;
  s->shedJudgedAt = now;
  int64_t busyUs = 0;
  uint64_t dropped = 0;
  for (uint32_t i = 0; i < (uint32_t)fresh; ++i) {
    const JexEncodedFrameStats* f = JexVideoSourceStatisticsGetSample(s, i);
    busyUs += EncodeNeedUs_(f);
    dropped += f->ageDropped;
  }
  if (fresh + dropped == 0) {  // nothing offered to the encoder: nothing to judge
    // Both runs start over, so a paused source neither sinks nor climbs on what it did before the
    // pause.
    s->shedStarvedTicks = s->shedEasyTicks = 0;
    return false;
  }
  // Microseconds times 1000 over elapsed nanoseconds gives the share of time spent encoding. 30
  // frames of 25000 us in one second: 0.75, above the limit of 0.6, so the encoder is starved.
  const float busy = (float)((double)busyUs * 1000.0 / (double)elapsed);
  // Dropped frames come on top of the encoded ones: 24 encoded and 7 dropped give 7 / 31, about
  // 0.23, which is over the 0.2 allowed.
  const float droppedShare = (float)dropped / (float)(fresh + dropped);
  const bool starved = busy > kShedStarvedBusy || droppedShare > kShedStarvedDropped ||
                       throttledShare > kShedStarvedThrottled;
  const uint32_t level = s->shedLevel;
  // Asks whether the level above would still be easy. At level 1 a step up costs double, so busy
  // must be below 0.15; at level 2 it costs four times as much, so below 0.075. Level 0 has
  // nothing to climb to, and one dropped frame rules the step out.
  const bool easy = !starved && dropped == 0 && level > 0 && throttledShare < kShedEasyThrottled &&
                    busy * JexResourceManagerGetShedStep(level)->upCost < kShedEasyBusy;
  // At most one of the two runs grows per call. A judgement that is neither starved nor easy
  // clears both.
  s->shedStarvedTicks = starved ? s->shedStarvedTicks + 1 : 0;
  s->shedEasyTicks = easy ? s->shedEasyTicks + 1 : 0;
  // A source that never changed level counts as having waited long enough, so its first step is
  // not held up.
  const JexTime since = s->shedChangedAt == 0 ? INT64_MAX : now - s->shedChangedAt;
  uint32_t next = level;
  // At the deepest level starvation changes nothing more, because level + 1 would leave the table.
  if (starved && s->shedStarvedTicks >= kShedDownTicks && level + 1 < JEX_RESOURCEMANAGER_SHED_LEVELS &&
      since >= kShedDownHold)
    next = level + 1;
  else if (easy && s->shedEasyTicks >= kShedUpTicks && since >= kShedUpHold)
    next = level - 1;
  if (next == level) return false;
  s->shedLevel = next;
  s->shedChangedAt = now != 0 ? now : 1;
  // The new level has to earn its next step with judgements of its own, not with those made at the
  // old one.
  s->shedStarvedTicks = s->shedEasyTicks = 0;
  ++s->shedChanges;
  const JexResourceManagerShedStep* step = JexResourceManagerGetShedStep(next);
  JEX_LOG_INFO(RM_LOG,
               "Source %s %s to shed level %u (at most %u fps, each side 1/%u%s): encoder busy "
               "%.0f %% of the last %lld ms, %.0f %% of its frames dropped, CPU quota used up "
               "in %.0f %% of the periods",
               s->sourceId.text, next > level ? "steps down" : "steps back up", next,
               step->maxFrameRate, 1u << step->sizeShift,
               step->lowComplexity ? ", cheapest level" : "", 100.0 * busy,
               (long long)(elapsed / JEX_TIME_NANOSECONDS_PER_MILLISECOND), 100.0 * droppedShare,
               100.0 * throttledShare);
  return true;
}

// How many times over the encoder could do its work in the time between frames: above 1 it keeps
// up, below 1 it falls behind. At 30 fps with 10 ms of encoding, 33333333 ns over 10000000 ns
// gives about 3.33. Without usable samples it returns 4.0.
float JexVideoSourceStatisticsGetAverageCycleTimeRatio(const JexVideoSourceStatistics* s) {
  uint64_t n = s->sampleCount, rates = 0;
  int64_t times = 0;
  for (uint32_t i = 0; i < s->sampleCount; ++i) {
    const JexEncodedFrameStats* f = JexVideoSourceStatisticsGetSample(s, i);
    rates += f->frameRate;
    times += EncodeNeedUs_(f);
  }
  if (n == 0 || rates == 0) return 4.0f;
  // Despite its name this is the mean time between frames in nanoseconds: n * 1e9 / sum of rates
  // is 1e9 over the average rate.
  int64_t inputRate = (int64_t)(n * 1000000000ULL / rates);
  // Mean encoding time, cut to whole microseconds and then turned into nanoseconds. A mean below 1
  // us becomes 0, which the test below catches before the division.
  int64_t outputRate = (times / (int64_t)n) * 1000;
  JEX_LOG_DEBUG(RM_LOG, "Cycle Time Performance source: %s Input rate: %lld Output rate: %lld",
                s->sourceId.text, (long long)inputRate, (long long)outputRate);
  if (outputRate <= 0) return 4.0f;
  return (float)inputRate / (float)outputRate;
}

JexResourceManagerStatistics* JexResourceManagerStatisticsConstruct(
    JexResourceManagerStatistics* s, JexAllocator* a) {
  memset((void*)s, 0, sizeof *s);
  s->allocator = a;
  // The CPU monitor is allocated from here and must be given back to the same allocator, both in
  // the destructor and in JexResourceManagerReset.
  s->monitorAllocator = a;
  Init(&s->sourceStatistics, a);
  Init(&s->sinkStatistics, a);
  // Stands for no ticking: JexResourceManagerOnTimer does not start the timer again while this is
  // set.
  s->tickPeriod = INT64_MAX;
  // Limits for the decoders' speed ratio; later updates keep the low one 15 below the high one,
  // but at least 2.
  s->decodeRatioHigh = 20;
  s->decodeRatioLow = 5;
  return s;
}

// The source vector holds pointers, so the records are freed before the vector that leads to them.
// The sink records are stored by value and go with their vector.
void JexResourceManagerStatisticsDestruct(JexResourceManagerStatistics* s) {
  for (JexVideoSourceStatistics** p = s->sourceStatistics.begin; p != s->sourceStatistics.end; ++p)
    JexVideoSourceStatisticsFree(*p);
  SourceStatsVec::Destruct(&s->sourceStatistics);
  SinkStatsVec::Destruct(&s->sinkStatistics);
  // Only a monitor that JexResourceManagerStatisticsStartCpuMonitoring built is destroyed. One
  // handed in through JexResourceManagerSetCpuUtilizationObject stays the host's and is merely
  // forgotten.
  if (s->cpuUtilization != nullptr && s->cpuUtilizationOwned) {
    JexCpuUtilizationDestruct(s->cpuUtilization);
    JexAllocatorDeallocate(s->monitorAllocator, s->cpuUtilization, sizeof(JexCpuUtilization));
  }
  s->cpuUtilization = nullptr;
}

// ---------------------------------------------------------------------------
// Decoders and encoders

void JexResourceManagerSetDecoderCreated(JexResourceManager* m, uint32_t ssrc,
                                         JexResourceManagerDecoder* decoder) {
  // Hooks the decoder and opens a record for its stream. The hook is set before the hold is taken,
  // so a frame decoded in between may find no record yet; UpdateSinkStatistics_ then logs it and
  // moves on.
  if (!Enabled_(m)) return;
  if (decoder != nullptr && decoder->ops != nullptr && decoder->ops->setDecodedHook != nullptr)
    decoder->ops->setDecodedHook(decoder, &UpdateSinkStatistics_, m);
  Hold hold(m);
  JexVideoSinkStatistics r = {ssrc, ssrc, 0, Now_(), m->parameters.sinkStatisticsPeriod, 0, 0, 0.0f};
  // Inserting at the lower bound keeps the ascending order that the binary search needs. An SSRC
  // that is already there is not added again: the old record keeps its counters and a warning is
  // logged.
  JexVideoSinkStatistics* at = StatisticsLowerBound_(&m->statistics, ssrc);
  if ((at != m->statistics.sinkStatistics.end && at->ssrc == ssrc) ||
      SinkStatsVec::Insert(&m->statistics.sinkStatistics, at, &r) == nullptr)
    JEX_LOG_WARNING(RM_LOG, "Failed insert on sink statistics for ssrc %d", (int)ssrc);
}

void JexResourceManagerSetDecoderRemoved(JexResourceManager* m, uint32_t ssrc,
                                         JexResourceManagerDecoder*) {
  // Does not ask whether the manager is enabled, so a record can be taken away after the manager
  // was turned off.
  Hold hold(m);
  JexVector<JexVideoSinkStatistics>* v = &m->statistics.sinkStatistics;
  // After an erase the next record sits in the freed place, so the loop goes on from what Erase
  // returns; stepping as well would pass over one.
  for (JexVideoSinkStatistics* x = v->begin; x != v->end;) {
    if (x->ssrc == ssrc)
      x = SinkStatsVec::Erase(v, x);
    else
      ++x;
  }
}

void UpdateSinkStatistics_(JexResourceManagerDecoder* decoder, const JexDecodedFrameStats* stats,
                           void* manager) {
  JexResourceManager* m = (JexResourceManager*)manager;
  // The decoder is asked before the hold is taken, so its callback does not run under this
  // function's lock. A decoder that cannot tell gives 0.
  uint32_t R = decoder != nullptr && decoder->ops != nullptr &&
                       decoder->ops->getReceivedFrameRate != nullptr
                   ? decoder->ops->getReceivedFrameRate(decoder)
                   : 0;
  JexTime now = Now_();
  Hold hold(m);
  JexVideoSinkStatistics* r = FindSink_(&m->statistics, stats->ssrc);
  if (r == nullptr) {
    JEX_LOG_WARNING(RM_LOG,
                    "Could not find decode frame stats for source id: %d on decoded frame callback",
                    (int)stats->ssrc);
    return;
  }
  // Frames per second the decoder could reach at this frame's speed: 5000 us gives 200. A frame
  // without a measured time gives 0 and adds nothing to the ratio sum.
  int64_t decodeFps = stats->decodeTimeUs > 0 ? 1000000000LL / (stats->decodeTimeUs * 1000) : 0;
  if (now - r->lastReset > r->resetPeriod) {
    if (decodeFps != 0) JEX_LOG_DEBUG(RM_DECODE, "Actual frame decode in fps: %d", (int)decodeFps);
    r->lastReset = now;
  }
  r->framesDecoded += 1;
  r->ageDropped += stats->ageDropped;
  // Sums per frame; the evaluation divides by framesDecoded. With 200 fps possible and 30 received
  // the frame adds about 6.67. A received rate of 0 adds 0, which also avoids the division.
  r->ratioSum += R != 0 ? (float)decodeFps / (float)R : 0.0f;
  // The cast comes first so that the product is taken in 64 bits: 1280 x 720 at 30 adds 27648000
  // for a single frame.
  r->pixelRateSum += (uint64_t)stats->width * stats->height * R;
}

void JexResourceManagerOnVideoFrameDecoded(JexResourceManagerDecoder* decoder,
                                           const JexDecodedFrameStats* stats, void* manager) {
  UpdateSinkStatistics_(decoder, stats, manager);
}

// Ties an encoder to its source's show record and gives it a first configuration. Without a show
// record nothing happens. The hold lasts to the end, so the encoder's callbacks and
// onSourceConfiguration run under it.
void JexResourceManagerSetEncoderCreated(JexResourceManager* m, const char* sourceId,
                                         JexResourceManagerEncoder* encoder) {
  if (!Enabled_(m)) return;
  JexString id;
  JexStringWrapCStrLen(&id, sourceId, strlen(sourceId), nullptr);
  Hold hold(m);
  JexVideoSourceShowRecord* r = FindShowRecord(m, &id);
  if (r == nullptr) return;
  // A replacement for an encoder that was already reported: the record takes the new pointer and
  // the function returns before the first-time setup below.
  if (r->encoderState == JEX_ENCODERSTATE_Changed) {
    JEX_LOG_INFO(RM_LOG, "Reporting encoder change for source: %s", sourceId);
    r->encoder = encoder;
    r->encoderState = JEX_ENCODERSTATE_Encoding;
    return;
  }
  // A second report for a source that is already encoding is ignored.
  if (r->encoderState != JEX_ENCODERSTATE_None) return;
  const JexResourceManagerEncoderOps* ops = encoder != nullptr ? encoder->ops : nullptr;
  // Layer limits and weights go into the show record, where
  // JexResourceManagerProcessLayerConfiguration and JexResourceManagerSetTargetBitRate read them
  // later.
  if (ops != nullptr && ops->getLayerParameters != nullptr) ops->getLayerParameters(encoder, &r->layerParameters);
  r->encoderState = JEX_ENCODERSTATE_Encoding;
  r->encoder = encoder;
  if (ops != nullptr && ops->setEncodedHook != nullptr)
    ops->setEncodedHook(encoder, &JexResourceManagerOnVideoFrameEncoded, m);
  const JexVideoSourceConstraints* s = FindSourceConstraints(&m->constraints, &id);
  uint32_t fq = s != nullptr && JexVideoSourceConstraintsHas(s, JEX_VIDEOSOURCECONSTRAINTS_FramerateQualityTradeoff) ? s->framerateQualityTradeoff : 1;
  uint32_t rq = s != nullptr && JexVideoSourceConstraintsHas(s, JEX_VIDEOSOURCECONSTRAINTS_ResolutionQualityTradeoff) ? s->resolutionQualityTradeoff : 1;
  int32_t type = m->ownerOps != nullptr && m->ownerOps->getSourceType != nullptr
                     ? m->ownerOps->getSourceType(m->owner, sourceId)
                     : -1;
  if (type == JEX_SOURCETYPE_InteractiveVideo && ops != nullptr &&
      ops->setGracefulDegradationLevel != nullptr) {
    // Turns the trade-off scale around: 0, 1, 2, 3 become 3, 2, 1, 0, and any other value becomes
    // 2, the same as the default trade-off of 1.
    auto map = [](uint32_t v) -> uint32_t { return v == 0 ? 3 : v == 2 ? 1 : v == 3 ? 0 : 2; };
    ops->setGracefulDegradationLevel(encoder, 1, map(fq));
    ops->setGracefulDegradationLevel(encoder, 0, map(rq));
  }
  if (s == nullptr) return;
  // A constraint set of its own holding just this source, with the machine-wide settings copied
  // over, so the ideal computation answers for the new encoder alone and leaves the other sources
  // as they are.
  JexResourceManagerConstraints one;
  JexResourceManagerConstraintsConstruct(&one, m->allocator);
  one.processor = m->constraints.processor;
  one.cpuDistribution = m->constraints.cpuDistribution;
  one.encodeCpuDistribution = m->constraints.encodeCpuDistribution;
  JexBitSetUnion(&one.presence, &m->constraints.presence);
  one.encodePixelRate = m->constraints.encodePixelRate;
  SourceConstraintsVec::PushBack(&one.sourceConstraints, s);
  JexVector<JexVideoSourceConfig> fresh;
  Init(&fresh, m->allocator);
  uint64_t rate = JexResourceManagerConstraintsHas(&one, JEX_RESOURCEMANAGERCONSTRAINTS_EncodePixelRate)
                      ? one.encodePixelRate
                      : 0;
  // With no encode pixel rate among the constraints, a first ideal pass supplies one. Only its
  // rate is wanted; the configurations it yields are thrown away.
  if (rate == 0) {
    JexVector<JexVideoSourceConfig> ignored;
    Init(&ignored, m->allocator);
    JexResourceManagerProcessConstraintsIdeal(&one, &m->parameters, &ignored, &rate);
    SourceConfigVec::Destruct(&ignored);
  }
  if (JexResourceManagerProcessVideoSourceConstraintsIdealExt(&one, &m->parameters, rate, &fresh,
                                                              false) &&
      !JexVectorIsEmpty(&fresh)) {
    JexVideoSourceConfigUpdate u;
    if (BuildUpdate(&u, fresh.begin, fresh.begin->minBitRate != -1)) {
      // Removed from the update, so the callback does not see a bit-rate percentage as part of
      // this first configuration.
      JexBitSetErase(&u.presence, JEX_VIDEOSOURCECONFIGUPDATE_TargetBitRatePercent);
      if (m->onSourceConfiguration != nullptr)
        m->onSourceConfiguration(m, m->onSourceConfigurationData, u.encoderValue, &u, encoder);
      DestructUpdate(&u);
    }
    JEX_LOG_INFO(RM_LOG, "Encoding started for source: %s", sourceId);
  }
  SourceConfigVec::Destruct(&fresh);
  JexResourceManagerConstraintsDestruct(&one);
}

void JexResourceManagerSetEncoderRemoved(JexResourceManager* m, const char* sourceId,
                                         JexResourceManagerEncoder*) {
  Hold hold(m);
  for (JexVideoSourceShowRecord** p = m->showRecords.begin; p != m->showRecords.end; ++p) {
    // Only a record in the Encoding state is cleared. One marked Changed stays so, and the encoder
    // reported next takes the replacement path in JexResourceManagerSetEncoderCreated.
    if (SameId(&(*p)->sourceId, sourceId) && (*p)->encoderState == JEX_ENCODERSTATE_Encoding) {
      (*p)->encoderState = JEX_ENCODERSTATE_None;
      break;
    }
  }
}

namespace {

// A frame encoded at a new size: the source's configuration takes the size
// and its target is spread over the layers again. Called with the hold.
void OnEncodedSizeChanged_(JexResourceManager* m, Hold* hold, const JexString* id,
                           const JexEncodedFrameStats* stats) {
  JexVideoSourceStatistics* st = FindSourceStatistics(&m->statistics, id);
  JexVideoSourceConfig* c = FindSourceConfig(&m->config.sourceConfigs, id);
  // The source may have statistics but no configuration, or the other way round; each half of this
  // function works without the other.
  if (c == nullptr) {
    JEX_LOG_WARNING(RM_LOG, "Unable to find video source configuration for source %s.", id->text);
  } else if (c->width != stats->width || c->height != stats->height) {
    JEX_LOG_WARNING(RM_LOG,
                    "Encoding at resolution (%u x %u) different from RM recommendation (%u x %u)",
                    stats->width, stats->height, c->width, c->height);
    c->width = stats->width;
    c->height = stats->height;
  }
  // 0 and 0xFFFFFFFF both mean that there is no target to spread.
  if (st != nullptr && st->targetBitRateTracker.value != 0 &&
      st->targetBitRateTracker.value != 0xFFFFFFFFu) {
    uint32_t target = st->targetBitRateTracker.value, minimum = st->minBitRateTracker.value;
    JexString text;  // the id may live in the caller's frame only
    if (JexStringConstructCStrLen(&text, id->text, id->length, m->allocator) == nullptr) return;
    // JexResourceManagerSetTargetBitRate calls into the encoder after dropping its own hold, so
    // this one must be gone as well. From here on st and c may no longer be used, which is why
    // target and minimum were read beforehand.
    hold->Release();
    JEX_LOG_INFO(RM_LOG,
                 "Recalculating and resetting target bitrate (overall %u, min %u) due to "
                 "resolution change to (%u x %u)",
                 target, minimum, stats->width, stats->height);
    JexResourceManagerSetTargetBitRate(m, text.text, target);
    JexStringDestruct(&text);
  }
}

}  // namespace

// The hook set by JexResourceManagerSetEncoderCreated. An ordinary frame is stored in its source's
// ring; a frame with a new size is not stored but goes to OnEncodedSizeChanged_.
void JexResourceManagerOnVideoFrameEncoded(JexResourceManagerEncoder*,
                                           const JexEncodedFrameStats* stats, void* manager) {
  JexResourceManager* m = (JexResourceManager*)manager;
  if (m == nullptr) return;
  if (!stats->resolutionChanged) {
    // The hot path: a copy into the source's fixed ring, nothing formatted.
    Hold hold(m);
    JexVideoSourceStatistics* st = FindByNumber_(&m->statistics, stats->sourceId);
    if (st != nullptr) {
      JexVideoSourceStatisticsUpdateEncodedFrameStats(st, stats);
      return;
    }
    // The warning is written after the hold is gone, so logging does not keep other threads
    // waiting.
    hold.Release();
    JEX_LOG_WARNING(RM_LOG,
                    "Unable to find video source statistics for source %d.  Frame statistics not "
                    "added",
                    stats->sourceId);
    return;
  }
  // Room for the longest 32-bit number, "-2147483648", which needs 12 bytes with its end mark.
  char text[16];
  int n = snprintf(text, sizeof text, "%d", stats->sourceId);
  JexString id;
  JexStringWrapCStrLen(&id, text, (JexSizeT)n, nullptr);
  Hold hold(m);
  OnEncodedSizeChanged_(m, &hold, &id, stats);
}

// For callers that know the source by its text id and need no hook. Returns the complexity of the
// source's configured operating mode, or -1 when there is none, when the manager is off or when an
// argument is null.
int32_t JexResourceManagerReportEncodedFrame(JexResourceManager* m, const char* sourceId,
                                             const JexEncodedFrameStats* stats) {
  if (!Enabled_(m) || sourceId == nullptr || stats == nullptr) return -1;
  JexString id;
  JexStringWrapCStrLen(&id, sourceId, strlen(sourceId), nullptr);
  Hold hold(m);
  const JexVideoSourceConfig* c = FindSourceConfig(&m->config.sourceConfigs, &id);
  const auto* mode = c != nullptr ? (const JexVideoOperatingModeRecord*)c->operatingMode.object
                                  : nullptr;
  const auto* content =
      mode != nullptr ? (const JexVideoOperatingModeContentRecord*)mode->content.object : nullptr;
  // Read before the frame is handled, because OnEncodedSizeChanged_ may release the hold and the
  // configuration behind content may then change.
  int32_t complexity = content != nullptr ? (int32_t)content->complexity : -1;
  if (stats->resolutionChanged) {
    OnEncodedSizeChanged_(m, &hold, &id, stats);
    return complexity;
  }
  JexVideoSourceStatistics* st = FindSourceStatistics(&m->statistics, &id);
  if (st != nullptr) {
    JexVideoSourceStatisticsUpdateEncodedFrameStats(st, stats);
    return complexity;
  }
  // A source the manager does not serve (no constraints added for it):
  // nothing to keep, and said once per frame only at debug level.
  hold.Release();
  JEX_LOG_DEBUG(RM_LOG, "No video source statistics for source %s; frame statistics not added",
                sourceId);
  return complexity;
}

// Answers with the deeper of the two levels kept for the source. changes is zeroed first, so it is
// defined on each early return as well.
uint32_t JexResourceManagerGetShedLevel(JexResourceManager* m, const char* sourceId,
                                        uint32_t* changes) {
  if (changes != nullptr) *changes = 0;
  if (!Enabled_(m) || sourceId == nullptr) return 0;
  JexString id;
  JexStringWrapCStrLen(&id, sourceId, strlen(sourceId), nullptr);
  Hold hold(m);
  const JexVideoSourceStatistics* st = FindSourceStatistics(&m->statistics, &id);
  if (st == nullptr) return 0;
  if (changes != nullptr) *changes = st->shedChanges;
  return st->shedLevel > st->showShedLevel ? st->shedLevel : st->showShedLevel;
}

// ---------------------------------------------------------------------------
// Cycle times

bool JexResourceManagerStatistitcsComputeSourceCycleTimes(
    JexResourceManagerStatistics* s, const JexResourceManagerConstraints* k,
    const JexCpuFactors* f, bool, JexVector<JexVideoSourceUsageState>* outUsages,
    bool* outComputed) {
  *outComputed = false;
  // Two jobs at different paces: shed levels are judged on each call, the cycle-time evaluation
  // only outside the silence period. The return value is true either way; outComputed tells
  // whether outUsages was filled.
  JexTime now = Now_();
  // Shedding is judged every tick, silence or not: a starved encoder must
  // step down within seconds, not after the next evaluation.
  JexCpuQuotaCounts counts;
  if (JexProcessorReadCpuQuotaCounts(s->processor, &counts)) {
    // The system's counts only grow, so the share comes from the difference to the last reading:
    // 10 new periods with 8 of them throttled give 0.8, above the starvation limit of 0.7.
    const uint64_t periods = counts.periods - s->quotaCounts.periods;
    const uint64_t throttled = counts.throttled - s->quotaCounts.throttled;
    // The first reading after a gap has nothing to compare with, and counts that went backwards
    // make the unsigned differences meaningless; both give 0.
    s->throttledShare = s->quotaKnown && periods > 0 && counts.periods >= s->quotaCounts.periods &&
                                throttled <= periods
                            ? (float)throttled / (float)periods
                            : 0.0f;
    s->quotaCounts = counts;
    s->quotaKnown = true;
  } else {
    // After a failed read the next good one serves only as a new base.
    s->quotaKnown = false;
    s->throttledShare = 0.0f;
  }
  for (JexVideoSourceStatistics** p = s->sourceStatistics.begin; p != s->sourceStatistics.end; ++p)
    JexVideoSourceStatisticsJudgeShedLevel(*p, now, s->throttledShare);
  // 0 means that no silence is running. Otherwise evaluations rest for silenceDurationMs after the
  // last one, which gives new settings time to show in the samples.
  if (s->lastCycleEvaluation != 0) {
    JexTime elapsed = (now - s->lastCycleEvaluation) / JEX_TIME_NANOSECONDS_PER_MILLISECOND;
    if (elapsed <= (JexTime)f->silenceDurationMs) {
      JEX_LOG_DEBUG(RM_LOG,
                    "Currently in silence duration.  %d msecs remaining.  Cycle update not "
                    "triggered.",
                    (int)((JexTime)f->silenceDurationMs - elapsed));
      return true;
    }
    s->lastCycleEvaluation = 0;
  }
  // Without a monitor this is 0, so the CPU never counts as high here and the frame samples alone
  // decide whether an encoder is in trouble.
  int32_t cpu = s->cpuUtilization != nullptr ? JexCpuUtilizationGetCurrentUsage(s->cpuUtilization) : 0;
  for (JexVideoSourceStatistics** p = s->sourceStatistics.begin; p != s->sourceStatistics.end; ++p) {
    JexVideoSourceStatistics* st = *p;
    bool high = cpu > (int32_t)f->cpuHighThreshold;
    // Below lowRatio the encoder is in trouble, above highRatio it has room. A busy CPU raises
    // both limits.
    float lowRatio = high ? 2.0f : 1.5f, highRatio = high ? 4.5f : 4.0f, minRatio = 1.5f;
    for (const JexVideoSourceConstraints* c = k->sourceConstraints.begin;
         c != k->sourceConstraints.end; ++c) {
      if (!SameId(&c->sourceId, &st->sourceId)) continue;
      uint32_t t = JexVideoSourceConstraintsHas(c, JEX_VIDEOSOURCECONSTRAINTS_CpuTradeoff) ? c->cpuTradeoff : 1;
      uint32_t mode = JexVideoSourceConstraintsHas(c, JEX_VIDEOSOURCECONSTRAINTS_CycleTimeMode) ? c->cycleTimeMode : 1;
      // The source's CPU trade-off shifts the limits. From 1.5 and 4.0, a trade-off of 0 makes
      // them 4.0 and 8.0, so less load counts as trouble; a trade-off of 2 makes them 1.0 and 2.0.
      if (t == 0) {
        lowRatio += 2.5f;
        highRatio += 4.0f;
      } else if (t == 2) {
        lowRatio += -0.5f;
        highRatio += -2.0f;
      }
      // The ratio below which trouble is confirmed. Mode 3 takes 1.0, mode 2 takes 0.2 below
      // lowRatio, and other modes lowRatio itself. The floor of 1.0 matters with trade-off 2 and
      // mode 2, where 1.0 - 0.2 would give 0.8.
      minRatio = mode == 3 ? 1.0f : mode == 2 ? (float)(lowRatio - 0.2f) : lowRatio;
      if (minRatio < 1.0f) minRatio = 1.0f;
    }
    float ratio = JexVideoSourceStatisticsGetAverageCycleTimeRatio(st);
    float prev = st->cycleTimeRatio;
    // Smoothed so that one odd span does not flip the level: from 2.75 a measured 1.0 gives 0.4 +
    // 1.65 = 2.05, and it takes several such evaluations to come near 1.0.
    st->cycleTimeRatio = 0.4f * ratio + 0.6f * prev;
    float ctr = st->cycleTimeRatio;
    int aged = 0;
    for (uint32_t i = 0; i < st->sampleCount; ++i)
      if (JexVideoSourceStatisticsGetSample(st, i)->ageDropped != 0) ++aged;
    int32_t level, confirmed = 1;
    // Trouble is a busy CPU, a ratio below 1, more than 30 samples with dropped frames, or a ratio
    // under lowRatio that is not recovering. A ratio that rose by more than 0.25 since the last
    // evaluation is given time.
    if (high || ctr < 1.0f || (ctr < lowRatio && ctr <= prev + 0.25f) || aged > 30) {
      level = 2;
      confirmed = (high || ctr < minRatio) ? 2 : 1;
      JEX_LOG_DEBUG(RM_LOG,
                    "Video encoder for source %s having trouble (set CPU usage to HIGH): ctr: %.3f "
                    "(%.3f), age dropped: %d, CPU: %d (%.1f %.1f)",
                    st->sourceId.text, ctr, prev, aged, cpu, lowRatio, highRatio);
    } else if (cpu < (int32_t)f->cpuLowThreshold && ctr > highRatio && aged == 0) {
      // Room is granted only when all three signs agree: CPU below the low threshold, ratio above
      // highRatio and no dropped frame in the ring. Anything in between is level 1.
      level = 0;
      JEX_LOG_DEBUG(RM_LOG,
                    "Video encoder for source %s doing quite well (set CPU usage to LOW): ctr: "
                    "%.3f (%.3f), age dropped: %d, cpu: %d (%.1f %.1f)",
                    st->sourceId.text, ctr, prev, aged, cpu, lowRatio, highRatio);
    } else {
      level = 1;
      JEX_LOG_DEBUG(RM_LOG,
                    "Video Encoder for source %s stable for now: CTRatio: %.3f (%.3f), Age "
                    "dropped: %d, cpu: %d (%.1f %.1f)",
                    st->sourceId.text, ctr, prev, aged, cpu, lowRatio, highRatio);
    }
    JexVideoSourceUsageState u = {level, 1, 1, confirmed, st->sourceId};
    UsageVec::PushBack(outUsages, &u);
  }
  *outComputed = true;
  // Starts the silence period. A clock value of 0 is stored as 1, since 0 means no silence.
  s->lastCycleEvaluation = now != 0 ? now : 1;
  return true;
}

// Judges all decoders together. Puts the summed pixel rate into outRate and 0 for good, 1 for ok
// or 2 for bad into outLevel. Returns false, with level 1, when no stream has usable data.
// doUpdate also lets the limits follow the CPU.
bool JexResourceManagerStatistitcsComputeAverageSinkCycleTime(JexResourceManagerStatistics* s,
                                                              const JexCpuFactors* f,
                                                              bool doUpdate, uint64_t* outRate,
                                                              int32_t* outLevel) {
  JexTime now = Now_();
  int32_t cpu = s->cpuUtilization != nullptr ? JexCpuUtilizationGetCurrentUsage(s->cpuUtilization) : 0;
  double ratioTotal = 0;
  uint64_t frames = 0, drops = 0, rate = 0, largest = 0;
  uint32_t n = 0;
  for (JexVideoSinkStatistics* r = s->sinkStatistics.begin; r != s->sinkStatistics.end; ++r) {
    // No frame with a known rate and decoding time was seen, so the stream has no say in the
    // average.
    if (r->ratioSum == 0.0f) continue;
    double ratio = r->framesDecoded != 0 ? (double)r->ratioSum / (double)r->framesDecoded : 0.0;
    ratioTotal += ratio;
    uint64_t streamRate = r->framesDecoded != 0 ? r->pixelRateSum / r->framesDecoded : 0;
    rate += streamRate;
    if (streamRate > largest) largest = streamRate;
    frames += r->framesDecoded;
    // The frame hook restarts lastReset itself, so the counters run for the
    // stream's life: a drop count summed over it would call decoding bad
    // for ever after ten late pictures. The drops since the last evaluation
    // count instead.
    drops += r->ageDropped >= r->ageDroppedJudged ? r->ageDropped - r->ageDroppedJudged
                                                  : r->ageDropped;
    // The next evaluation counts from here. If the record was cleared in between and the count is
    // lower than the mark, the whole count is taken as new.
    r->ageDroppedJudged = r->ageDropped;
    JEX_LOG_DEBUG(RM_DECODE, "Sink Stats: %.2f %d %d %d (%d) %d", ratio, (int)r->framesDecoded,
                  (int)r->ageDropped, (int)r->ssrc, (int)r->ssrc2, (int)(r->pixelRateSum));
    if (now - r->lastReset > r->resetPeriod) {
      JEX_LOG_INFO(RM_DECODE, "Reinitialize sink stats: %.2f %d %d %d (%d)", ratio,
                   (int)r->framesDecoded, (int)r->ageDropped, (int)r->ssrc, (int)r->ssrc2);
      // The judged mark is cleared together with the counters; left behind, it would hide new
      // drops as soon as they passed the old mark.
      r->framesDecoded = r->ageDropped = r->ageDroppedJudged = r->pixelRateSum = 0;
      r->ratioSum = 0.0f;
      r->lastReset = now;
    }
    ++n;
  }
  *outRate = rate;
  if (doUpdate) {
    // On a busy CPU the decoders must show more headroom to pass as good, so the limit climbs by 3
    // up to 80. On a quiet one it falls by 3 down to 8, or down to 5 when usage is under half the
    // low threshold.
    bool change = false;
    if (cpu > (int32_t)f->cpuHighThreshold) {
      s->decodeRatioHigh = s->decodeRatioHigh + 3 < 80 ? s->decodeRatioHigh + 3 : 80;
      change = true;
    } else if (cpu != 0 && cpu < (int32_t)f->cpuLowThreshold) {
      int32_t floorValue = cpu < (int32_t)f->cpuLowThreshold / 2 ? 5 : 8;
      s->decodeRatioHigh = s->decodeRatioHigh - 3 > floorValue ? s->decodeRatioHigh - 3 : floorValue;
      change = true;
    }
    // The lower limit follows 15 below: 23 gives 8. It stops at 2, which it reaches once the upper
    // limit is at 17 or less.
    if (change) s->decodeRatioLow = s->decodeRatioHigh - 15 > 2 ? s->decodeRatioHigh - 15 : 2;
  }
  // CPU usage from which late pictures count: 5 below the high threshold when that is above 60,
  // else 75. A threshold of 85 gives 80.
  int32_t limit = f->cpuHighThreshold > 60 ? (int32_t)f->cpuHighThreshold - 5 : 75;
  // Below that usage the drops are set aside, and the log marks them as ignored, so late pictures
  // on a machine with CPU to spare do not make decoding look bad.
  uint64_t effective = cpu >= limit ? drops : 0;
  const char* suffix = drops != 0 && effective == 0 ? " (ignored)" : "";
  // Kept for JexResourceManagerComputeCycleTimes, which asks for at least 10 of these before it
  // calls the decode side starved.
  s->decodeAgeDrops = effective;
  s->decodeStreamPixelRate = largest;
  if (n == 0) {
    JEX_LOG_INFO(RM_DECODE,
                 "Aggregate decoder perf not enough data, assume okay: CTRatio: %f, frames: %d age "
                 "drop: %d%s CPU: %d (%d %d)",
                 0.0, (int)frames, (int)drops, suffix, cpu, s->decodeRatioLow, s->decodeRatioHigh);
    *outLevel = 1;
    return false;
  }
  float average = (float)(ratioTotal / n);
  // A ratio under the low limit is bad, and so are 10 or more counted drops at any ratio. Good
  // needs a ratio at or above the high limit, no counted drops, and at least 16 evaluations since
  // the last bad one.
  int32_t level;
  if (average < s->decodeRatioLow) level = 2;
  else if (average < s->decodeRatioHigh) level = effective >= 10 ? 2 : 1;
  else if (effective >= 10) level = 2;
  else if (effective >= 1) level = 1;
  else level = s->decodeGoodCount < 16 ? 1 : 0;
  // Counts evaluations that were not bad, ok ones included, so a single bad one delays the next
  // good verdict by 16 evaluations.
  if (level == 2)
    s->decodeGoodCount = 0;
  else
    ++s->decodeGoodCount;
  static const char* const kNames[] = {"good", "ok", "bad"};
  JEX_LOG_INFO(RM_DECODE,
               "Aggregate decoder perf %s (countLastHigh %d): CTRatio: %f, frames: %d age drop: "
               "%d%s CPU: %d (%d %d)",
               kNames[level], (int)s->decodeGoodCount, (double)average, (int)frames, (int)drops,
               suffix, cpu, s->decodeRatioLow, s->decodeRatioHigh);
  *outLevel = level;
  return true;
}

bool JexResourceManagerComputeCycleTimes(JexResourceManager* m) {
  // JexResourceManagerOnTimer calls this while it has the hold itself, so Hold has to nest on one
  // thread.
  Hold hold(m);
  // Only each cycleDivisor-th call may move the decode limits, while the levels themselves are
  // judged on each call.
  bool doUpdate = Tick_(&m->cycleCounter, m->cycleDivisor);
  JexVector<JexVideoSourceUsageState> usages;
  Init(&usages, m->allocator);
  bool computed = false;
  JexResourceManagerStatistitcsComputeSourceCycleTimes(&m->statistics, &m->constraints,
                                                       &m->parameters.cpuFactors, doUpdate, &usages,
                                                       &computed);
  uint64_t rate = 0;
  int32_t level = 1;
  if (JexResourceManagerStatistitcsComputeAverageSinkCycleTime(&m->statistics, &m->parameters.cpuFactors,
                                                               doUpdate, &rate, &level)) {
    // The measured decode rate becomes a constraint for the solver. Without decoder data the
    // former rate and level stay in force.
    SetBit(&m->constraints.presence, JEX_RESOURCEMANAGERCONSTRAINTS_DecodePixelRate);
    m->constraints.decodePixelRate = rate;
    m->decodeCycleLevel = level;
    bool starved = level == 2 && m->statistics.decodeAgeDrops >= 10;
    // While the countdown runs, starvation is not acted on. After a hit the next three evaluations
    // only count down, and the fourth may set decodeStarved again.
    if (m->decodeStarvedSettle > 0) {
      --m->decodeStarvedSettle;
    } else if (starved) {
      m->decodeStarved = true;
      m->decodeStarvedSettle = kDecodeStarvedSettle;
    }
  }
  if (computed) {
    for (const JexVideoSourceUsageState* u = usages.begin; u != usages.end; ++u) {
      // The results are matched by source id and copied into the manager's lasting states; a
      // source without a state there is passed over.
      JexVideoSourceUsageState* mine = FindUsageState(m, &u->sourceId);
      if (mine == nullptr) continue;
      mine->cycleLevel = u->cycleLevel;
      mine->cycleLevelConfirmed = u->cycleLevelConfirmed;
    }
  }
  UsageVec::Destruct(&usages);
  return computed;
}

// ---------------------------------------------------------------------------
// Bandwidth

bool JexResourceManagerHasSendBandwidthSamples_(const JexResourceManagerStatistics* s) {
  const uint32_t n = JEX_RESOURCEMANAGER_BANDWIDTH_SAMPLES;
  // The slot before the write index is the newest. Its time is 0 only while nothing has been
  // stored, since the ring starts zeroed.
  return s->sendBandwidthSamples[(s->sendSampleIndex + n - 1) % n].time != 0;
}

void JexResourceManagerAddSendBandwidthSample(JexResourceManager* m, uint32_t available,
                                              uint32_t usage) {
  JexTime now = Now_();
  Hold hold(m);
  JexResourceManagerStatistics* s = &m->statistics;
  // 0xFFFFFFFF means that the available bandwidth is unknown; it is stored as 0, because taken as
  // a number it would swamp the averages.
  s->sendBandwidthSamples[s->sendSampleIndex] =
      JexBandwidthSample{usage, available == 0xFFFFFFFFu ? 0 : available, now};
  s->sendSampleIndex = (s->sendSampleIndex + 1) % JEX_RESOURCEMANAGER_BANDWIDTH_SAMPLES;
}

void JexResourceManagerAddReceiveBandwidthSample(JexResourceManager* m, uint32_t available,
                                                 uint32_t usage) {
  JexTime now = Now_();
  Hold hold(m);
  JexResourceManagerStatistics* s = &m->statistics;
  s->receiveBandwidthSamples[s->receiveSampleIndex] = JexBandwidthSample{usage, available, now};
  s->receiveSampleIndex = (s->receiveSampleIndex + 1) % JEX_RESOURCEMANAGER_BANDWIDTH_SAMPLES;
}

// Rates the use of the send bandwidth: 2 for short, 1 for normal, 0 for room to spare. The outputs
// are written only when both windows hold at least two samples, so the caller must set them
// beforehand and look at changed. The ring must be read under the hold.
void ComputeSendBwUsage(const JexBandwidthSample* ring, uint32_t minimum, uint32_t maximum,
                        uint32_t shortMs, uint32_t longMs, uint32_t writeIndex, bool* changed,
                        uint32_t* usage, uint32_t* available, int32_t* level) {
  JexTime now = Now_();
  uint32_t larger = shortMs > longMs ? shortMs : longMs;
  uint64_t sc = 0, su = 0, sa = 0, under = 0, lc = 0, lu = 0, la = 0;
  uint32_t index = writeIndex;
  for (uint32_t walked = 0; walked < JEX_RESOURCEMANAGER_BANDWIDTH_SAMPLES; ++walked) {
    // Steps back from the write index, newest sample first; the ring's size is added so that the
    // unsigned index does not go below 0.
    index = (index + JEX_RESOURCEMANAGER_BANDWIDTH_SAMPLES - 1) % JEX_RESOURCEMANAGER_BANDWIDTH_SAMPLES;
    const JexBandwidthSample* s = ring + index;
    if (s->time == 0) break;
    JexTime age = now - s->time > 0 ? (now - s->time) / JEX_TIME_NANOSECONDS_PER_MILLISECOND : 0;
    // Samples only get older along the walk, so the first one outside the larger window ends it.
    // The counts also stop it soon after 1000.
    if (age > (JexTime)larger || sc > 1000 || lc > 1000) break;
    if (age < (JexTime)shortMs) {
      ++sc;
      su += s->usage;
      sa += s->available;
      // Counts samples with more than 10 % of the usage to spare, in whole percent: with usage
      // 1000, available 1110 counts and 1100 does not. Zero usage with anything available counts
      // and skips the division.
      if (s->available > s->usage &&
          (s->usage == 0 || (uint64_t)(s->available - s->usage) * 100 / s->usage > 10))
        ++under;
    }
    if (age < (JexTime)longMs) {
      ++lc;
      lu += s->usage;
      la += s->available;
    }
  }
  if (sc < 2 || lc < 2) return;
  uint32_t usageDec = (uint32_t)(lu / lc), availableDec = (uint32_t)(la / lc);
  // Short means less than 60 % of the nominal need: 500000 gives 300000. The product is taken in
  // 64 bits so that it cannot overflow.
  uint32_t minBw = (uint32_t)((uint64_t)minimum * 60 / 100);
  // The long window decides on shortage, so a brief dip does not raise the level.
  if (availableDec < minBw) {
    *level = 2;
    *usage = usageDec;
    *available = availableDec;
    JEX_LOG_DEBUG(RM_LOG, "Condition 1. HIGH send usage availableDec: %d, minBw: %d, usageDec: %d (samples=%d) ",
                  (int)availableDec, (int)minBw, (int)usageDec, (int)lc);
  } else {
    // Every sample of the short window must show room; one tight sample keeps the level at normal.
    if (under == sc) {
      *level = 0;
      JEX_LOG_DEBUG(RM_LOG,
                    "Condition 2. LOW send usage numUnderUse: %d, samplesInc: %d, usageDec: %d, "
                    "totalAvailableInc: %llu, minBw: %d, maxBw: %d",
                    (int)under, (int)sc, (int)usageDec, (unsigned long long)sa, (int)minBw,
                    (int)maximum);
    } else {
      *level = 1;
      JEX_LOG_DEBUG(RM_LOG, "Condition 3. NORMAL send usage availableDec: %d, minBw: %d, usageDec: %d (samples=%d)",
                    (int)availableDec, (int)minBw, (int)usageDec, (int)lc);
      JEX_LOG_DEBUG(RM_LOG,
                    "Condition 3. NORMAL send usage numUnderUse: %d, samplesInc: %d, usageDec: %d, "
                    "totalAvailableInc: %llu, minBw: %d, maxBw: %d",
                    (int)under, (int)sc, (int)usageDec, (unsigned long long)sa, (int)minBw,
                    (int)maximum);
    }
    *usage = (uint32_t)(su / sc);
    *available = (uint32_t)(sa / sc);
  }
  *changed = true;
}

// Rates bandwidth from 0 to 100 against figures[0], the preferred need, and figures[1], the
// nominal need. Null figures give 100.
int32_t JexResourceManagerCalculateAvailableBWPct(uint32_t available, const uint32_t* figures,
                                                  const char* text) {
  if (figures == nullptr) return 100;
  uint32_t preferred = figures[0], nominal = figures[1];
  JEX_LOG_DEBUG(RM_LOG, "%s bandwidth available = %d bps, bitrate required: nominal = %d bps, preferred = %d bps",
                text, (int)available, (int)nominal, (int)preferred);
  if (available < nominal) return 0;
  float pct;
  // Up to the preferred rate the scale runs from 0 to 70, beyond it toward 100. With nominal
  // 400000 and preferred 1000000, an available 700000 gives 35 and 2000000 gives 85. In the first
  // branch preferred exceeds nominal, so the divisor is positive.
  if (available < preferred)
    pct = (float)(available - nominal) / (float)(preferred - nominal) * 70.0f;
  else
    pct = (1.0f - (float)preferred / (float)available) * 30.0f + 70.0f;
  int32_t r = (int32_t)pct;
  return r > 100 ? 100 : r;
}

// Sums what the audio senders and each source at its best matching capability would need, and
// rates the last measured send bandwidth against it.
int32_t JexResourceManagerGetEncodeBwPct(JexResourceManager* m) {
  uint32_t nominal = 0, preferred = 0, available;
  JexResourceManagerConstraints k;
  {
    Hold hold(m);
    if (m->ownerOps != nullptr && m->ownerOps->getSendersNominalBitRate != nullptr)
      nominal = m->ownerOps->getSendersNominalBitRate(m->owner, JEX_SOURCETYPE_InteractiveAudio);
    if (m->ownerOps != nullptr && m->ownerOps->getSendersPreferredBitRate != nullptr)
      preferred = m->ownerOps->getSendersPreferredBitRate(m->owner, JEX_SOURCETYPE_InteractiveAudio);
    available = m->statistics.sendAvailableBandwidth;
    // The constraints are copied so that the owner and encoder can be asked about each source
    // without this hold.
    if (JexResourceManagerConstraintsConstructCopy(&k, &m->constraints) == nullptr) return 100;
  }
  JEX_LOG_DEBUG(RM_LOG, "Encode bandwidth calculation: number of sources = %zu",
                (size_t)JexVectorGetSize(&k.sourceConstraints));
  for (const JexVideoSourceConstraints* s = k.sourceConstraints.begin; s != k.sourceConstraints.end; ++s) {
    const JexVideoSourceCapability* best = nullptr;
    float bestD = 0;
    uint32_t mw = JexVideoSourceConstraintsGetMaxWidth(s), mh = JexVideoSourceConstraintsGetMaxHeight(s);
    if (mw != 0 && mh != 0) {
      for (const JexVideoSourceCapability* c = s->capabilities.begin; c != s->capabilities.end; ++c) {
        // Distance from the requested size: width and height ratios add up to 2 for a perfect
        // match. For 1280 x 720 a capability of 640 x 360 scores 1.0 and 1280 x 720 scores 0. On a
        // tie the first one stays.
        float d = fabsf(2.0f - ((float)c->width / (float)mw + (float)c->height / (float)mh));
        if (best == nullptr || d < bestD) {
          best = c;
          bestD = d;
        }
      }
    }
    if (best == nullptr) continue;
    // The shortest positive frame interval gives the highest frame rate: 33333333 ns becomes 30.
    // Without one the rate is 0 and the source is left out.
    int64_t smallest = INT64_MAX;
    for (const JexFrameIntervalRange* r = best->frameIntervalRanges.begin; r != best->frameIntervalRanges.end; ++r)
      if (r->last > 0 && r->last < smallest) smallest = r->last;
    uint32_t rate = smallest != INT64_MAX ? (uint32_t)(1000000000LL / smallest) : 0;
    JEX_LOG_DEBUG(RM_LOG, "Encode bandwidth calculation: the best config is %dx%d@%d for show request %dx%d",
                  (int)best->width, (int)best->height, (int)rate, (int)mw, (int)mh);
    if (best->width == 0 || best->height == 0 || rate == 0) continue;
    uint32_t layers = JexVideoSourceConstraintsHas(s, JEX_VIDEOSOURCECONSTRAINTS_OperatingMode)
                          ? JexVideoOperatingModeGetNumberSpatialLayers(&s->operatingMode)
                          : 2;
    if (JexVideoSourceConstraintsHas(s, JEX_VIDEOSOURCECONSTRAINTS_MaxSpatialLayers) && layers > s->maxSpatialLayers)
      layers = s->maxSpatialLayers;
    int32_t type = m->ownerOps != nullptr && m->ownerOps->getSourceType != nullptr
                       ? m->ownerOps->getSourceType(m->owner, s->sourceId.text)
                       : -1;
    // Non-interactive video at 7 fps or less is asked about at 30 fps and scaled down afterwards:
    // 600000 at 30 fps counts as 100000 at 5 fps.
    bool slow = type == JEX_SOURCETYPE_NoninteractiveVideo && rate <= 7;
    if (type == JEX_SOURCETYPE_NoninteractiveVideo) layers = 2;
    uint32_t figures[3];
    if (!NominalBitRate(m, s->sourceId.text, best->width, best->height, slow ? 30 : rate, layers, figures))
      continue;
    if (slow) {
      nominal += rate * figures[1] / 30;
      preferred += rate * figures[0] / 30;
    } else {
      nominal += (figures[1] + figures[2] - figures[2] / 2) / 2;
      preferred += (figures[0] + figures[2]) / 2;
    }
  }
  JexResourceManagerConstraintsDestruct(&k);
  // An unmeasured bandwidth or an empty need cannot be rated and counts as full.
  // JexResourceManagerOnTimer stores 0 as available when it had too few samples.
  if (available == 0 || preferred == 0 || nominal == 0) return 100;
  uint32_t fig[2] = {preferred, nominal};
  return JexResourceManagerCalculateAvailableBWPct(available, fig, "Send");
}

int32_t JexResourceManagerGetDecodeBwPct(JexResourceManager* m) {
  uint32_t available;
  JexVector<JexVideoSinkConfig> sinks;
  JexVector<JexString> slots;
  Init(&sinks, m->allocator);
  Init(&slots, m->allocator);
  {
    Hold hold(m);
    available = JexResourceManagerConstraintsHas(&m->constraints, JEX_RESOURCEMANAGERCONSTRAINTS_MaxReceiveBitRate)
                    ? m->constraints.maxReceiveBitRate
                    : 0;
    // Sinks and slots are copied under one hold, so a sink's slot number fits the slot list it is
    // looked up in; the owner is then asked without this hold.
    SinkConfigVec::InsertRange(&sinks, nullptr, m->config.sinkConfigs.begin, m->config.sinkConfigs.end);
    StringVec::InsertRange(&slots, nullptr, m->config.slotSourceIds.begin, m->config.slotSourceIds.end);
  }
  const JexResourceManagerOwnerOps* ops = m->ownerOps;
  uint32_t nominal = ops != nullptr && ops->getReceiversNominalBitRate != nullptr
                         ? ops->getReceiversNominalBitRate(m->owner, JEX_SOURCETYPE_InteractiveAudio) : 0;
  uint32_t preferred = ops != nullptr && ops->getReceiversPreferredBitRate != nullptr
                           ? ops->getReceiversPreferredBitRate(m->owner, JEX_SOURCETYPE_InteractiveAudio) : 0;
  JEX_LOG_DEBUG(RM_LOG, "Decode bandwidth calculation: number of sinks = %zu", (size_t)JexVectorGetSize(&sinks));
  for (const JexVideoSinkConfig* c = sinks.begin; c != sinks.end; ++c) {
    const char* id = nullptr;
    if (c->idKind == JEX_VIDEOSINKIDKIND_Source) {
      id = c->id.text;
    } else {
      // A sink tied to a slot gets its source through the slot list. A slot out of range leaves
      // the id null, and such a sink adds nothing to the need.
      if (c->slot >= 0 && (JexSizeT)c->slot < JexVectorGetSize(&slots)) id = slots.begin[c->slot].text;
      JEX_LOG_DEBUG(RM_LOG, "Decode bandwidth calculation: source id for slot %u - %s", (unsigned)c->slot,
                    id != nullptr ? id : "none");
    }
    uint32_t figures[3] = {0, 0, 0};
    if (id != nullptr && ops != nullptr && ops->getReceiverBitRates != nullptr &&
        ops->getReceiverBitRates(m->owner, id, c->width, c->height,
                                 c->frameInterval > 0 ? (uint32_t)(1000000000LL / c->frameInterval) : 0, figures)) {
      nominal += figures[1];
      preferred += figures[0];
    }
  }
  SinkConfigVec::Destruct(&sinks);
  StringVec::Destruct(&slots);
  uint32_t fig[2] = {preferred, nominal};
  return JexResourceManagerCalculateAvailableBWPct(available, fig, "Receive");
}

// How many sinks the receive limit can feed, in steps that match no formula below 1500000. From
// there each further 200000 adds one: 1500000 gives 8 and 1900000 gives 10. With no limit known
// the answer is 1.
uint32_t JexResourceManagerGetNumSinksForBandwidth(const JexResourceManagerConstraints* k) {
  if (!JexResourceManagerConstraintsHas(k, JEX_RESOURCEMANAGERCONSTRAINTS_MaxReceiveBitRate)) return 1;
  uint32_t b = k->maxReceiveBitRate;
  if (b < 200000) return 1;
  if (b < 500000) return 2;
  if (b < 700000) return 3;
  if (b < 900000) return 5;
  if (b < 1200000) return 7;
  if (b < 1500000) return 8;
  return 8 + (b - 1500000) / 200000;
}

int32_t JexResourceManagerGetTargetBitRatePercent(JexResourceManager* m, const char* sourceId) {
  if (!m->enabled) return 100;
  JexString id;
  JexStringWrapCStrLen(&id, sourceId, strlen(sourceId), nullptr);
  Hold hold(m);
  JexVideoSourceConfig* c = FindSourceConfig(&m->config.sourceConfigs, &id);
  return c != nullptr ? c->targetBitRatePercent : 100;
}

// Moves bit-rate share within frame-rate class k from the sources of best quality to those of
// worst, 5 points per call. The shares in v are changed in place.
void JexResourceManagerDistributeTargetBitrateMultipleSources(JexResourceManager* m,
                                                              JexVector<JexVideoSourceConfig>* v,
                                                              int32_t k, uint32_t N) {
  Hold hold(m);
  auto classOf = [&](const JexVideoSourceConfig* c) {
    return m->ownerOps != nullptr && m->ownerOps->getSourceFrameRateClass != nullptr
               ? m->ownerOps->getSourceFrameRateClass(m->owner, c->sourceId.text)
               : 3;
  };
  // The start values are crossed, so the first source sets both. Without a source in the class,
  // lowest stays above highest and the test below returns; one source or equal qualities end there
  // too.
  int32_t lowest = 3, highest = 0;
  for (JexVideoSourceConfig* c = v->begin; c != v->end; ++c) {
    int32_t cls = classOf(c);
    if (cls != k) continue;
    JexVideoSourceUsageState* u = FindUsageState(m, &c->sourceId);
    JexVideoSourceStatistics* st = FindSourceStatistics(&m->statistics, &c->sourceId);
    int32_t q = u != nullptr ? u->qualityLevel : 1;
    JEX_LOG_DEBUG(RM_LOG, "Distribute Source_%s[%d=%d]: %d %d %d %d\n", c->sourceId.text, k, cls,
                  c->targetBitRatePercent, q, st != nullptr ? (int)st->targetBitRateTracker.value : 0,
                  c->bitRateSharePercent);
    if (q < lowest) lowest = q;
    if (q > highest) highest = q;
  }
  if (lowest >= highest) return;
  // Leaves at least 5 points for each of the other N - 1 sources: with N = 3 one source may get
  // 90, with N = 1 the full 100.
  int32_t ceiling = 105 - 5 * (int32_t)N;
  for (JexVideoSourceConfig* c = v->begin; c != v->end; ++c) {
    if (classOf(c) != k) continue;
    JexVideoSourceUsageState* u = FindUsageState(m, &c->sourceId);
    int32_t q = u != nullptr ? u->qualityLevel : 1;
    if (q == lowest) c->bitRateSharePercent += 5;
    if (q == highest) c->bitRateSharePercent -= 5;
    if (c->bitRateSharePercent < 5) c->bitRateSharePercent = 5;
    if (c->bitRateSharePercent > ceiling) c->bitRateSharePercent = ceiling;
  }
}

bool JexResourceManagerMergeSourceConfigs(JexResourceManager* m,
                                          const JexVector<JexVideoSourceConfig>* configs) {
  JexVector<JexVideoSourceConfig> added;
  Init(&added, m->allocator);
  {
    Hold hold(m);
    for (const JexVideoSourceConfig* n = configs->begin; n != configs->end; ++n) {
      // A source that already has a configuration keeps it; only new ones are added and reported.
      if (FindSourceConfig(&m->config.sourceConfigs, &n->sourceId) != nullptr) continue;
      if (SourceConfigVec::PushBack(&m->config.sourceConfigs, n)) SourceConfigVec::PushBack(&added, n);
    }
    JexSizeT count = JexVectorGetSize(&m->config.sourceConfigs);
    // A new source resets everyone to an equal share in whole percent: three sources get 33 each.
    // Shifts made by JexResourceManagerDistributeTargetBitrateMultipleSources are lost here.
    for (JexVideoSourceConfig* c = m->config.sourceConfigs.begin; c != m->config.sourceConfigs.end; ++c)
      c->bitRateSharePercent = count != 0 ? (int32_t)(100 / count) : 100;
  }
  // Reported from copies after the hold has ended, so NotifySource does not run inside it.
  for (const JexVideoSourceConfig* n = added.begin; n != added.end; ++n) {
    JexVideoSourceConfigUpdate u;
    if (!BuildUpdate(&u, n, n->minBitRate != -1)) continue;
    NotifySource(m, &u);
    DestructUpdate(&u);
  }
  SourceConfigVec::Destruct(&added);
  return false;
}

// Appends copies of the configurations with the latest minimum bit rate put in; the manager's own
// entries stay unchanged. False means that at least one copy failed and that source is absent from
// out.
bool JexResourceManagerRefreshMinBitRates(JexResourceManager* m, JexVector<JexVideoSourceConfig>* out) {
  Hold hold(m);
  bool ok = true;
  for (const JexVideoSourceConfig* c = m->config.sourceConfigs.begin; c != m->config.sourceConfigs.end; ++c) {
    JexVideoSourceConfig copy;
    if (JexVideoSourceConfigConstructCopy(&copy, c) == nullptr) {
      ok = false;
      continue;
    }
    JexVideoSourceStatistics* st = FindSourceStatistics(&m->statistics, &c->sourceId);
    if (st != nullptr) copy.minBitRate = (int32_t)st->minBitRateTracker.value;
    SourceConfigVec::PushBack(out, &copy);
    JexVideoSourceConfigDestruct(&copy);
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Layers

uint32_t GetNumLayersForMinPr(JexResourceManager* m, uint32_t A, uint32_t F, const JexString* id) {
  // Layers wanted for the smallest pixel rate a receiver can take. A and F are half and a
  // sixteenth of the full picture's rate. For 1280 x 720 at 30 they are 13824000 and 1728000, so a
  // minimum of 3456000 asks for two layers when the short-term flag is set.
  Hold hold(m);
  JexVideoSourceConfig* c = FindSourceConfig(&m->config.sourceConfigs, id);
  if (c == nullptr) return 1;
  uint32_t C = JexVideoSourceConfigGetSpatialLayers(c);
  JexVideoSourceStatistics* st = FindSourceStatistics(&m->statistics, id);
  if (st == nullptr) {
    JEX_LOG_ERROR(RM_LOG, "Could not find statistics for source id: %s", id->text);
    return 0;
  }
  if (m->longTermFlag) {
    JEX_LOG_DEBUG(RM_PACE, "Computing Long term threshold, source: %s, PrMinToAllow1Sl", id->text);
    // True once the minimum spent more than 10 of the last 20 seconds above the threshold. These
    // verdicts are renewed only on long-term ticks and stay valid in between.
    st->prAboveAllow1Threshold = JexStatisticTrackerLessThan(&st->minPixelRateTracker, A) == 0;
    JEX_LOG_DEBUG(RM_PACE, "Computing Long term threshold, source: %s, PrMinToForce3Sl", id->text);
    st->prAboveForce3Threshold = JexStatisticTrackerLessThan(&st->minPixelRateTracker, F) == 0;
    JEX_LOG_INFO(RM_PACE, "New minPr Thersholds, source: %s, PrMinToAllow1Sl: %d, PrMinToForce3Sl: %d",
                 id->text, st->prAboveAllow1Threshold, st->prAboveForce3Threshold);
  }
  // d is one less than the layer count. Outside short-term ticks, or with no minimum known, it
  // stays at 1 and the answer is two layers.
  uint32_t d = 1;
  uint32_t v = st->minPixelRateTracker.value;
  if (m->shortTermFlag && v != 0xFFFFFFFFu) {
    d = v < F ? 2 : (v < A ? 1 : 0);
    // A source now on three layers keeps them until its minimum has been above F for long enough,
    // so a short rise does not drop a layer.
    if (C == 3 && !st->prAboveForce3Threshold) d = 2;
  }
  return d + 1;
}

bool JexResourceManagerProcessLayerConfiguration(JexResourceManager* m,
                                                 JexVector<JexVideoSourceConfig>* out) {
  // Works on a copy of the configurations, because the hold is taken and dropped several times per
  // source and the originals may change meanwhile.
  JexVector<JexVideoSourceConfig> configs;
  Init(&configs, m->allocator);
  {
    Hold hold(m);
    if (!SourceConfigVec::InsertRange(&configs, nullptr, m->config.sourceConfigs.begin,
                                      m->config.sourceConfigs.end))
      return false;
  }
  bool ok = true;
  for (const JexVideoSourceConfig* c = configs.begin; c != configs.end; ++c) {
    // Passed through unchanged, so out still has an entry for it.
    if (!c->active) {
      SourceConfigVec::PushBack(out, c);
      continue;
    }
    uint32_t W = c->width, H = c->height, maxL = 3, minL = 2, constraintMax = 0;
    int64_t I = c->frameInterval;
    bool hasConstraintMax = false;
    {
      Hold hold(m);
      JexVideoSourceStatistics* st = FindSourceStatistics(&m->statistics, &c->sourceId);
      if (st != nullptr && st->sampleCount > 0) {
        // The rate of the newest encoded frame is preferred to the configured interval, since it
        // is what the encoder really runs at.
        uint32_t fr = JexVideoSourceStatisticsGetSample(st, 0)->frameRate;
        if (fr != 0) I = 1000000000LL / fr;
      }
      JexVideoSourceShowRecord* r = FindShowRecord(m, &c->sourceId);
      if (r != nullptr && r->layerParameters.valid) {
        maxL = r->layerParameters.maxSpatialLayers;
        minL = r->layerParameters.minSpatialLayers;
      }
      JexVideoSourceConstraints* s = FindSourceConstraints(&m->constraints, &c->sourceId);
      if (s != nullptr && JexVideoSourceConstraintsHas(s, JEX_VIDEOSOURCECONSTRAINTS_MaxSpatialLayers)) {
        hasConstraintMax = true;
        constraintMax = s->maxSpatialLayers;
      }
    }
    float P = I > 0 ? (float)(1e9 / (double)I) * (float)W * (float)H : 0.0f;
    // Half and one sixteenth of the picture's pixel rate. A sixteenth is what a picture of a
    // quarter of the width and height has, the lowest of three layers.
    uint32_t A = (uint32_t)(P * 0.5f), F = (uint32_t)(P * 0.0625f);
    uint32_t R = I > 0 ? (uint32_t)(1000000000LL / I) : 0;
    uint32_t figures[3];
    NominalBitRate(m, c->sourceId.text, W, H, R, 1, figures);
    // The nominal rate of the full picture in one layer, but at least 50000. A receiver below it
    // cannot take the single layer, so at least two are needed.
    uint32_t atLeast2 = figures[1] > 50000 ? figures[1] : 50000;
    NominalBitRate(m, c->sourceId.text, W / 2, H / 2, R, 1, figures);
    // The nominal rate at half width and height, the lowest layer of two. A receiver below even
    // that needs a third, smaller layer.
    uint32_t force3 = figures[1];
    uint32_t bwLayers;
    {
      Hold hold(m);
      JexVideoSourceStatistics* st = FindSourceStatistics(&m->statistics, &c->sourceId);
      if (st == nullptr) {
        JEX_LOG_ERROR(RM_LOG, "Could not find statistics for source id: %s", c->sourceId.text);
        bwLayers = 0;
      } else {
        if (m->longTermFlag) {
          JEX_LOG_DEBUG(RM_PACE, "Computing Long term threshold, source: %s, BwMinToForce3SL", c->sourceId.text);
          st->bwAboveForce3Threshold = JexStatisticTrackerLessThan(&st->minBitRateTracker, force3) == 0;
          JEX_LOG_DEBUG(RM_PACE, "Computing Long term threshold, source: %s, BwMinToForceAtLeast2SL", c->sourceId.text);
          st->bwAboveAtLeast2Threshold = JexStatisticTrackerLessThan(&st->minBitRateTracker, atLeast2) == 0;
          JEX_LOG_INFO(RM_PACE, "New minBw Thersholds, source: %s, BwMinToForce3SL: %d, BwMinToForceAtLeast2SL: %d",
                       c->sourceId.text, st->bwAboveForce3Threshold, st->bwAboveAtLeast2Threshold);
        }
        // Without a long spell above force3 three layers are used; above both thresholds one is
        // enough; in between it is two.
        if (m->shortTermFlag && st->minBitRateTracker.value != 0xFFFFFFFFu)
          bwLayers = !st->bwAboveForce3Threshold ? 3 : (st->bwAboveAtLeast2Threshold ? 1 : 2);
        else
          bwLayers = 1;
      }
    }
    uint32_t prLayers = GetNumLayersForMinPr(m, A, F, &c->sourceId);
    // The stricter of the two demands wins. The encoder's range is applied next and the
    // constraint's maximum last, so that maximum holds even below the encoder's minimum.
    uint32_t result = prLayers > bwLayers ? prLayers : bwLayers;
    if (result > maxL) result = maxL;
    if (result < minL) result = minL;
    if (hasConstraintMax && result >= constraintMax) result = constraintMax;
    JEX_LOG_INFO(RM_PACE, "Pr Layers: %d, Bw Layers: %d, Result: %d", (int)prLayers, (int)bwLayers, (int)result);
    JexVideoSourceConfig copy;
    if (JexVideoSourceConfigConstructCopy(&copy, c) == nullptr) {
      ok = false;
      // The unchanged configuration goes out instead, so the list stays complete although ok turns
      // false.
      SourceConfigVec::PushBack(out, c);
      continue;
    }
    const JexVideoOperatingModeRecord* rec = (const JexVideoOperatingModeRecord*)copy.operatingMode.object;
    const JexVideoOperatingModeContentRecord* content =
        rec != nullptr ? (const JexVideoOperatingModeContentRecord*)rec->content.object : nullptr;
    JexVideoOperatingMode mode;
    if (JexVideoOperatingModeConstruct(&mode, content != nullptr ? content->complexity : 1, result,
                                       content != nullptr ? content->framerate : 1, m->allocator) != nullptr) {
      // The copy takes a reference of its own and the local one is dropped right after. Building a
      // new mode leaves the record that the original configuration points to as it was.
      JexSharedPtrAssign(&copy.operatingMode, &mode);
      JexVideoOperatingModeDestruct(&mode);
    } else {
      ok = false;
    }
    SourceConfigVec::PushBack(out, &copy);
    JexVideoSourceConfigDestruct(&copy);
  }
  SourceConfigVec::Destruct(&configs);
  return ok;
}

namespace {
// Element 1 is the nominal rate. The array starts zeroed, so an encoder that cannot tell counts as
// 0.
uint32_t NominalOneLayer_(JexResourceManagerEncoder* e, uint32_t w, uint32_t h, uint32_t fps) {
  uint32_t f[3] = {0, 0, 0};
  if (e != nullptr && e->ops != nullptr && e->ops->getBitRates != nullptr)
    e->ops->getBitRates(e, w, h, fps, 1, f);
  return f[1];
}
// Splits D over layers c to e by weight and leaves the other rates alone. The lowest weight is B
// for layer 0 and R otherwise; each next one is R percent of the last. For c = 1, e = 2, D =
// 900000 and R = 200 the weights are 200 and 400, giving 300000 and 600000.
void Redistribute_(uint32_t* rates, uint32_t c, uint32_t e, uint64_t D, uint32_t B, uint32_t R) {
  uint64_t v[4], sum = 0, previous = 0;
  for (uint32_t i = c; i <= e; ++i) {
    v[i] = i == c ? (c == 0 ? B : R) : previous * R / 100;
    previous = v[i];
    sum += v[i];
  }
  for (uint32_t i = c; i <= e; ++i) rates[i] = sum != 0 ? (uint32_t)(D * v[i] / sum) : 0;
}
}  // namespace

// Spreads the target T over L layers and keeps the base layer within what the weakest receiver, at
// minimum rate M, can take. rates needs room for L entries, at most four. Returns true when the
// base layer had to be limited.
bool JexResourceManagerCalculateLayerTargetBitrates(JexResourceManagerEncoder* encoder,
                                                    uint32_t W, uint32_t H, uint32_t fps,
                                                    uint32_t L, uint32_t T, uint32_t M,
                                                    uint32_t mode, uint32_t B, uint32_t R,
                                                    uint32_t* rates) {
  if (L == 0) return false;
  if (L > 4) L = 4;
  // Mode 0 and 1 let the base layer go past the minimum: M = 300000 gives 500000 for mode 0,
  // 375000 for mode 1 and 300000 otherwise. M = 0 switches the limit off.
  uint64_t limit = mode == 0 ? (uint64_t)M * 100 / 60 : mode == 1 ? (uint64_t)M * 100 / 80 : M;
  uint64_t w[4], S = 0;
  for (uint32_t i = 0; i < L; ++i) {
    // With B = 100, R = 200 and three layers the weights are 100, 200 and 400, so a target of
    // 700000 becomes 100000, 200000 and 400000. Shares are rounded down.
    w[i] = i == 0 ? B : w[i - 1] * R / 100;
    S += w[i];
  }
  for (uint32_t i = 0; i < L; ++i) rates[i] = S != 0 ? (uint32_t)((uint64_t)T * w[i] / S) : 0;
  // The walk settles groups of layers upward from g; a running total of the
  // rates so far would be read by nothing, so none is kept.
  uint64_t pending = 0;
  bool hasPending = false, limited = false;
  uint32_t g = 0;
  for (uint32_t i = 0; i < L; ++i) {
    // Each layer doubles the size of the one below: three layers of a 1280 wide picture are 320,
    // 640 and 1280 wide.
    uint32_t lw = (W >> (L - 1)) << i, lh = (H >> (L - 1)) << i;
    uint64_t nominal = NominalOneLayer_(encoder, lw, lh, fps);
    if (mode == 0) nominal += (3 * nominal + 5) / 10;
    if (i == 0 && limit != 0) {
      if (limit < nominal) {
        JEX_LOG_INFO(RM_LOG,
                     "Target layer (sLyr %d) rate being limited to (%dkbps), lower than nominal rate "
                     "(%dkbps), limit being increased to nominal rate",
                     0, (int)(limit / 1000), (int)(nominal / 1000));
        // The limit does not press the base layer under its nominal rate, even when the weakest
        // receiver has less.
        limit = nominal;
      }
      if (limit < rates[0]) {
        JEX_LOG_DEBUG(RM_LOG, "Base Layer Bitstrate constrained to %u from %u", (unsigned)limit, rates[0]);
        // Layer 0 alone gets the limit, and what it gives up goes to the layers above at the last
        // step. With T = 700000 and a limit of 80000, the remaining 620000 becomes 206666 and
        // 413333. With a single layer there is no such step, so the rest is not handed out.
        Redistribute_(rates, g, 0, limit, B, R);
        pending = T - limit;
        hasPending = true;
        limited = true;
        g = 1;
      }
    } else if (hasPending && i == L - 1) {
      Redistribute_(rates, g, L - 1, pending, B, R);
    }
  }
  return limited;
}

// Records a new target and passes it to the encoder, in total and per layer. Everything needed is
// gathered under the hold, and the encoder is called after it ends. True means that the source has
// statistics, whether or not an encoder was reached.
bool JexResourceManagerSetTargetBitRate(JexResourceManager* m, const char* sourceId, uint32_t T) {
  JexString id;
  JexStringWrapCStrLen(&id, sourceId, strlen(sourceId), nullptr);
  uint32_t layers = 2, W = 0, H = 0, fps = 30, M = 0, B = 100, R = 200, mode = 1;
  bool result = false;
  {
    Hold hold(m);
    if (!m->enabled) return false;
    JexVideoSourceConfig* c = FindSourceConfig(&m->config.sourceConfigs, &id);
    if (c != nullptr) {
      W = c->width;
      H = c->height;
      fps = c->frameInterval > 0 ? (uint32_t)(1000000000LL / c->frameInterval) : 30;
      layers = JexVideoSourceConfigGetSpatialLayers(c);
    }
    JexVideoSourceStatistics* st = FindSourceStatistics(&m->statistics, &id);
    if (st != nullptr) {
      // The value goes in before the update, since JexStatisticTrackerUpdate compares it with its
      // newest sample.
      st->targetBitRateTracker.value = T;
      JexStatisticTrackerUpdate(&st->targetBitRateTracker);
      M = st->minBitRateTracker.value;
      // The newest frame tells what is really being encoded, so its size, rate and layer count
      // replace the configured ones.
      const JexEncodedFrameStats* newest = JexVideoSourceStatisticsGetSample(st, 0);
      if (newest != nullptr) {
        layers = newest->spatialLayers;
        W = newest->width;
        H = newest->height;
        fps = newest->frameRate;
      }
      result = true;
    }
    JexVideoSourceShowRecord* r = FindShowRecord(m, &id);
    if (r != nullptr) {
      B = r->layerParameters.baseLayerWeight;
      R = r->layerParameters.layerWeightRatio;
    }
    // Among several constraints for the same source the last one counts.
    const JexVideoSourceConstraints* last = nullptr;
    for (const JexVideoSourceConstraints* s = m->constraints.sourceConstraints.begin;
         s != m->constraints.sourceConstraints.end; ++s)
      if (SameId(&s->sourceId, &id)) last = s;
    if (last != nullptr && JexVideoSourceConstraintsHas(last, JEX_VIDEOSOURCECONSTRAINTS_FramerateQualityTradeoff))
      mode = last->framerateQualityTradeoff;
  }
  // A weight ratio of 0 would give each layer above the base nothing.
  if (layers >= 2 && R == 0) return result;
  // From here each path must reach ReleaseEncoder; the branches below therefore fall through
  // instead of returning.
  JexResourceManagerEncoder* e = AcquireEncoder(m, sourceId);
  if (e == nullptr) return result;
  // With no size known from a frame or a configuration the layers cannot be worked out, and the
  // encoder gets nothing.
  if (W != 0) {
    if (e->ops->setTargetBitRate != nullptr) e->ops->setTargetBitRate(e, T);
    uint32_t rates[4] = {0, 0, 0, 0};
    // The rate array has four places, so the layer count is brought into 1 to 4.
    uint32_t L = layers == 0 ? 1 : (layers > 4 ? 4 : layers);
    bool limited = JexResourceManagerCalculateLayerTargetBitrates(e, W, H, fps, L, T, M, mode, B, R, rates);
    if (e->ops->setLayerBitRate != nullptr)
      for (uint32_t i = 0; i < L; ++i) e->ops->setLayerBitRate(e, i, rates[i], i == 0 && limited);
  }
  ReleaseEncoder(m, sourceId, e);
  return result;
}

// Turns the quality of each source's newest frame into a level from 0, low, to 3, pristine, in the
// usage states. JexResourceManagerDistributeTargetBitrateMultipleSources reads these levels when
// it shifts shares.
void JexResourceManagerComputeQualityLevels(JexResourceManager* m) {
  Hold hold(m);
  for (JexVideoSourceStatistics** p = m->statistics.sourceStatistics.begin;
       p != m->statistics.sourceStatistics.end; ++p) {
    JexVideoSourceStatistics* st = *p;
    const JexEncodedFrameStats* f = JexVideoSourceStatisticsGetSample(st, 0);
    uint32_t b;
    if (f == nullptr) {
      // No frame yet: 2 maps to level 1, acceptable, so a new source neither gains nor loses share
      // as an extreme.
      b = 2;
      JEX_LOG_DEBUG(RM_PACE, "Curr quality for source %s is %d (default) ", st->sourceId.text, (int)b);
    } else if (f->spatialLayers == 1) {
      b = f->quality[0];
      JEX_LOG_DEBUG(RM_PACE, "Curr quality for source %s layer0 is %d ", st->sourceId.text, (int)b);
    } else {
      // With several layers the worst of layers 1 and 2 decides, and the base layer is left out.
      // The start value 4 is the best quality, so a lower one replaces it.
      b = 4;
      uint32_t L = f->spatialLayers < 3 ? f->spatialLayers : 3;
      for (uint32_t i = 1; i < L; ++i) {
        JEX_LOG_DEBUG(RM_PACE, "Curr quality for source %s layer%d is %d ", st->sourceId.text, (int)i,
                      (int)f->quality[i]);
        if (f->quality[i] < b) b = f->quality[i];
      }
    }
    int32_t level;
    if (b == 4) {
      level = 3;
      JEX_LOG_DEBUG(RM_PACE, "Encoded frame has pristine quality right now for source: %s.", st->sourceId.text);
    } else if (b == 3) {
      level = 2;
      JEX_LOG_DEBUG(RM_PACE, "Encoded frame has high quality right now for source: %s.", st->sourceId.text);
    } else if (b == 1) {
      level = 0;
      JEX_LOG_DEBUG(RM_PACE, "Encoded frame has low quality right now for source: %s.", st->sourceId.text);
    } else {
      level = 1;
      JEX_LOG_DEBUG(RM_PACE, "Encoded frame has acceptable quality right now for source: %s.", st->sourceId.text);
    }
    for (JexVideoSourceUsageState* u = m->usageStates.begin; u != m->usageStates.end; ++u)
      if (SameId(&u->sourceId, &st->sourceId)) u->qualityLevel = level;
  }
}

// ---------------------------------------------------------------------------
// Tick and monitoring

void JexResourceManagerOnTimer(JexTimer*, void* data) {
  // One tick: measure, note which subproblems are touched, then solve once. S collects them, so
  // several changes in a tick lead to a single pass through JexResourceManagerProcessConstraints.
  JexResourceManager* m = (JexResourceManager*)data;
  if (!m->enabled) return;
  // These factors and sums are fetched before the hold is taken, so the owner's callbacks behind
  // the sums do not run under it.
  uint32_t a = EncodeFactor(m), b = DecodeFactor(m);
  uint32_t minimum = SendersSum_(m, false), maximum = SendersSum_(m, true);
  JexTime period;
  {
    Hold hold(m);
    period = m->statistics.tickPeriod;
    JexBitSet S;
    JexBitSetConstruct(&S, m->allocator);
    bool cpuChanged = false, cpuRan = false, stepUp = false;
    if (Tick_(&m->tickCounter, m->cpuDivisor)) {
      cpuRan = true;
      bool triggered = false;
      // Before the cycle times, which read the usage computed here.
      if (m->statistics.cpuUtilization != nullptr) JexCpuUtilizationCompute(m->statistics.cpuUtilization, &triggered);
      bool cycles = JexResourceManagerComputeCycleTimes(m);
      cpuChanged = triggered || cycles;
      SetBit(&S, JEX_RESOURCEMANAGERSUBPROBLEM_Decode);
    }
    if (Tick_(&m->sendCounter, m->sendDivisor)) {
      bool produced = false;
      uint32_t usage = 0, available = 0;
      int32_t level = 1;
      ComputeSendBwUsage(m->statistics.sendBandwidthSamples, minimum, maximum,
                         m->parameters.sendUsageShortWindowMs, m->parameters.sendUsageLongWindowMs,
                         m->statistics.sendSampleIndex, &produced, &usage, &available, &level);
      // 0 marks the bandwidth as unknown, and JexResourceManagerGetEncodeBwPct then answers 100.
      m->statistics.sendAvailableBandwidth = produced ? available : 0;
      bool proceed = produced;
      if (!produced) {
        // With samples on record but too few recent ones, an active source keeps its former level.
        // Otherwise the tick goes on as if the use were normal.
        bool anyActive = false;
        for (const JexVideoSourceConfig* c = m->config.sourceConfigs.begin; c != m->config.sourceConfigs.end; ++c)
          if (c->active) anyActive = true;
        // A manager that was never given a send-bandwidth sample knows
        // nothing of the send side: it goes on as with a normal use, so that
        // the encoders' cycle times still steer their configurations.
        if (!anyActive || !JexResourceManagerHasSendBandwidthSamples_(&m->statistics)) {
          proceed = true;
          level = 1;
        }
      }
      // A level that moved is written at once, whatever the CPU did: a point
      // stepped down while the bandwidth was short must see it come back.
      bool moved = false;
      if (proceed)
        for (JexVideoSourceUsageState* u = m->usageStates.begin; u != m->usageStates.end; ++u)
          if (u->sendBwLevel != level) moved = true;
      // An unchanged level calls for a new encode solution only if the CPU side also brought
      // something new.
      if (proceed && ((cpuRan && cpuChanged) || moved)) {
        for (JexVideoSourceUsageState* u = m->usageStates.begin; u != m->usageStates.end; ++u)
          u->sendBwLevel = level;
        SetBit(&S, JEX_RESOURCEMANAGERSUBPROBLEM_Encode);
      }
      ++m->sendStepTicks;
      // Room to spare while no encode solution is due in this tick: the only case in which the
      // extra step up at the end is considered.
      if (produced && level == 0 && !JexBitSetContains(&S, JEX_RESOURCEMANAGERSUBPROBLEM_Encode))
        stepUp = true;
    }
    // Before the constraints are processed, so that the quality levels come from the newest
    // frames.
    JexResourceManagerComputeQualityLevels(m);
    if (Tick_(&m->receiveCounter, m->receiveDivisor)) {
      bool valid = false;
      uint32_t used = 0, available = 0;
      int32_t level = 1;
      JexResourceManagerComputeReceiveBwUsage(m->statistics.receiveBandwidthSamples,
                                              m->parameters.receiveUsageShortWindowMs,
                                              m->parameters.receiveUsageLongWindowMs,
                                              m->statistics.receiveSampleIndex, &valid, &used,
                                              &available, &level);
      if (valid && available != 0) {
        m->receiveBwLevel = level;
        // The measured bandwidth becomes the receive limit. A 0 is passed over, as it would leave
        // no room for any sink.
        m->constraints.maxReceiveBitRate = available;
        SetBit(&m->constraints.presence, JEX_RESOURCEMANAGERCONSTRAINTS_MaxReceiveBitRate);
      }
      if (valid) SetBit(&S, JEX_RESOURCEMANAGERSUBPROBLEM_Decode);
    }
    // Both flags are set before the processing below, because the layer functions read them there;
    // they stay as set until the next tick.
    m->longTermFlag = Tick_(&m->longTermCounter, m->longTermDivisor);
    if (m->longTermFlag) SetBit(&S, JEX_RESOURCEMANAGERSUBPROBLEM_LayerConfiguration);
    m->shortTermFlag = Tick_(&m->shortTermCounter, m->shortTermDivisor);
    SetBit(&S, JEX_RESOURCEMANAGERSUBPROBLEM_NumberOfSinks);
    JexResourceManagerUpdatePixelRateConstraints(m, &m->constraints, a, b);
    JexResourceManagerProcessConstraints(m, &S, JEX_RESOURCEMANAGERENTRYPOINT_TimerExecuted);
    JexBitSetDestruct(&S);
    JexResourceManagerRetryShowGrowth_(m);
    // The usage window must hold samples of the last step before the next.
    uint32_t settle = m->parameters.sendUsageShortWindowMs / 1000;
    // The division is in whole seconds and a tick is a second: a window of 3000 ms needs more than
    // 3 send evaluations since the last step. The counter restarts only when the step was really
    // taken.
    if (stepUp && m->sendStepTicks > settle && JexResourceManagerStepUpForSendBandwidth_(m))
      m->sendStepTicks = 0;
  }
  // The timer is set again at the end of the work, so the solving time adds to the gap between
  // ticks. A period of INT64_MAX leaves it stopped.
  if (m->timerManager != nullptr && period != INT64_MAX && m->enabled) JexTimerStart(&m->updateTimer, period);
}

// Sets the pace of each job in ticks of one second and starts the timer. It succeeds even without
// a CPU monitor; usage then reads as 0.
bool JexResourceManagerStatisticsStartCpuMonitoring(JexResourceManager* m) {
  if (!m->enabled) return false;
  Hold hold(m);
  // CPU and send use are looked at each tick, receive use and the short-term layer check every
  // fifth. The long-term check comes every 20 s, one full tracker window. cycleDivisor counts runs
  // of the cycle evaluation, which here also come once a second.
  m->cycleDivisor = 10;
  m->cpuDivisor = 1;
  m->sendDivisor = 1;
  m->receiveDivisor = 5;
  m->longTermDivisor = 20;
  m->shortTermDivisor = 5;
  JexResourceManagerStatistics* s = &m->statistics;
  if (s->cpuUtilization != nullptr) {
    // The host's monitor has a thread of its own; from now on the tick calls
    // JexCpuUtilizationCompute instead. JexResourceManagerReset starts that thread again.
    if (!s->cpuUtilizationOwned) JexCpuUtilizationStopThread(s->cpuUtilization);
  } else {
    JEX_LOG_WARNING(RM_LOG, "Cpu utilization object constructing");
    JexCpuUtilization* monitor =
        (JexCpuUtilization*)JexAllocatorAllocate(s->monitorAllocator, sizeof(JexCpuUtilization));
    if (monitor != nullptr) {
      new (monitor) JexCpuUtilization();
      if (JexCpuUtilizationConstruct(monitor, &m->parameters.cpuFactors, m->processor) != nullptr) {
        s->cpuUtilization = monitor;
        s->cpuUtilizationOwned = true;
      } else {
        // Only the memory is given back, since the construction did not succeed. The pointer in
        // the statistics stays null, so a later call tries again.
        JexAllocatorDeallocate(s->monitorAllocator, monitor, sizeof *monitor);
      }
    }
  }
  s->tickPeriod = JEX_TIME_NANOSECONDS_PER_SECOND;
  if (m->timerManager != nullptr) JexTimerStart(&m->updateTimer, s->tickPeriod);
  return true;
}

bool JexResourceManagerReset(JexResourceManager* m) {
  // Stopped first, so that no further tick is due while the state below is being emptied.
  if (m->timerManager != nullptr) JexTimerStop(&m->updateTimer);
  Hold hold(m);
  JexResourceManagerStatistics* s = &m->statistics;
  if (s->cpuUtilization != nullptr) {
    // The counterpart of JexResourceManagerStatisticsStartCpuMonitoring: an owned monitor is
    // destroyed, a host's one gets its thread back and stays attached.
    if (s->cpuUtilizationOwned) {
      JexCpuUtilizationDestruct(s->cpuUtilization);
      JexAllocatorDeallocate(s->monitorAllocator, s->cpuUtilization, sizeof(JexCpuUtilization));
      s->cpuUtilization = nullptr;
      s->cpuUtilizationOwned = false;
    } else {
      JexCpuUtilizationStartThread(s->cpuUtilization);
    }
  }
  // Keeps a later JexResourceManagerOnTimer call from starting the timer again.
  s->tickPeriod = INT64_MAX;
  SourceConfigVec::Clear(&m->config.sourceConfigs);
  SinkConfigVec::Clear(&m->config.sinkConfigs);
  StringVec::Clear(&m->config.slotSourceIds);
  m->config.numSinkConfigs = 0;
  m->config.numVideoSinks = -1;
  m->config.reserved = 0;
  m->config.reserved64 = 0;
  SourceConstraintsVec::Clear(&m->constraints.sourceConstraints);
  SinkConstraintsVec::Clear(&m->constraints.sinkConstraints);
  JexConstraintVectorClear(&m->constraints.registryConstraints);
  // Building the set anew leaves it empty. Scalar constraints such as maxReceiveBitRate keep their
  // old numbers, but without their bit they no longer count.
  JexBitSetDestruct(&m->constraints.presence);
  JexBitSetConstruct(&m->constraints.presence, m->allocator);
  FreeShowRecords(m);
  return true;
}

// Lends the manager a monitor that the host goes on owning. It has to come before
// JexResourceManagerStatisticsStartCpuMonitoring builds one, since an owned monitor is not
// replaced; an earlier lent one is.
bool JexResourceManagerSetCpuUtilizationObject(JexResourceManager* m, JexCpuUtilization* monitor) {
  Hold hold(m);
  if (monitor == nullptr || m->statistics.cpuUtilizationOwned) {
    JEX_LOG_WARNING(RM_LOG, "The cpuUtilization object %s", monitor == nullptr ? "is NULL" : "already constructed");
    return false;
  }
  m->statistics.cpuUtilization = monitor;
  return true;
}

bool JexResourceManagerSetMaxVideoSinks(JexResourceManager* m, uint32_t n) {
  if (!m->enabled) return false;
  uint32_t a = EncodeFactor(m), b = DecodeFactor(m);
  Hold hold(m);
  JexResourceManagerConstraints* k = &m->constraints;
  bool hasMax = JexResourceManagerConstraintsHas(k, JEX_RESOURCEMANAGERCONSTRAINTS_MaxVideoSinks);
  // With neither sinks nor a sink maximum set so far, the receive limit starts at the configured
  // maximum, until the tick replaces it with a measured value.
  if (JexVectorIsEmpty(&k->sinkConstraints) && !hasMax) {
    k->maxReceiveBitRate = m->parameters.receiveMaxBitRate;
    SetBit(&k->presence, JEX_RESOURCEMANAGERCONSTRAINTS_MaxReceiveBitRate);
  }
  // Only the first maximum also sets the current number of sinks; after that the number is left to
  // the processing below.
  if (!hasMax) m->config.numVideoSinks = (int32_t)n;
  k->maxVideoSinks = n;
  SetBit(&k->presence, JEX_RESOURCEMANAGERCONSTRAINTS_MaxVideoSinks);
  JexResourceManagerUpdatePixelRateConstraints(m, k, a, b);
  JexBitSet S;
  JexBitSetConstruct(&S, m->allocator);
  // Only the number of sinks is named as touched, so this call does not ask for a new encode or
  // decode solution. The result tells whether the processing succeeded.
  SetBit(&S, JEX_RESOURCEMANAGERSUBPROBLEM_NumberOfSinks);
  bool ok = JexResourceManagerProcessConstraints(m, &S, JEX_RESOURCEMANAGERENTRYPOINT_MaxSinkCountSet);
  JexBitSetDestruct(&S);
  return ok;
}

#undef RM_LOG
#undef RM_UPDATES
#undef RM_DECODE
#undef RM_PACE

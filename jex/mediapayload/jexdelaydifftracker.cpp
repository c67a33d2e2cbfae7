/*
 * Turns the arrival times and sender timestamps of received packets into running averages of how
 * much the one-way delay has changed. JexDelayDiffTrackerCalculateDelayDiff drives it: a packet
 * first passes the blocking check of its media type, then must belong to the type counted most
 * often lately, then enters a sliding window whose oldest sample is the reference it is measured
 * against. A packet turned away at one step never reaches the next. The timestamp resolution has
 * to be set first and again after a reset: while it is zero the window's maximum age is zero too,
 * so no average moves. Times are in ns.
 */
#include "jex/mediapayload/jexdelaydifftracker.h"

#include <string.h>

#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/os/jexlog.h"

namespace {

const JexSizeT kInitialWindow = 101;
const int64_t kMaximumDelayDifference = 1000000000;
const int64_t kSystemDelayLimit = 50000000;
const int64_t kMinimumSpan = 200000000;
const JexSizeT kMinimumEntries = 5;
const int64_t kHolbGapReset = 1000000000;
const int64_t kHolbThresholdCap = 400000000;
// Shifting a time right by 24 divides it by 2^24 ns, so a counting bin lasts about 16.8 ms; an
// arrival at 100 ms falls into bin 5.
const int kBinShift = 24;

JexLogCategory DelayDiffCategory() {
  return JexMediaPayloadGetCategory(JEX_MPCAT_DelayDiffTracker);
}

// The log formats print the name with %s, which must not be given a null pointer.
const char* TextOrEmpty(const char* name) { return name != nullptr ? name : ""; }

// Forgets what was measured and the timestamp resolution, but keeps the ring's memory and the
// limits set at construction. A last accepted time of 0 stands for no packet yet.
void ResetState(JexDelayDiffTracker* t) {
  t->averageDelayDifference = 0;
  t->shift = 0;
  t->divisor = 1;
  t->resolution = 0;
  t->maximumAge = 0;
  t->windowFirst = t->windowCount = 0;
  t->reference = {0, 0};
  t->lastAccepted = {0, 0};
  t->averageArrivalDifference = 1000000000;
  memset(t->types, 0, sizeof t->types);
  memset(t->counts, 0, sizeof t->counts);
}

// Index 0 is the oldest sample, whatever slot of the ring it lies in. The ring must have a
// capacity, since the index is taken modulo it.
JexDelayDiffSample* At(JexDelayDiffTracker* t, JexSizeT i) {
  return &t->window[(t->windowFirst + i) % t->windowCapacity];
}

void DropOldest(JexDelayDiffTracker* t) {
  t->windowFirst = (t->windowFirst + 1) % t->windowCapacity;
  --t->windowCount;
}

// Appends; when the ring is full it doubles (32 when it has none). False,
// nothing appended, when it cannot grow.
bool AppendSample(JexDelayDiffTracker* t, int64_t time, uint32_t timestamp) {
  if (t->windowCount == t->windowCapacity) {
    JexSizeT capacity = t->windowCapacity == 0 ? 32 : t->windowCapacity * 2;
    auto* grown = (JexDelayDiffSample*)JexAllocatorAllocateArray(t->allocator, capacity,
                                                                 sizeof(JexDelayDiffSample));
    // The old ring is still whole here, so a failed growth loses no sample.
    if (grown == nullptr) return false;
    // Copying through At unrolls the ring, oldest sample first, which is why windowFirst can
    // become 0 below. It must run before the capacity changes, as At wraps by it.
    for (JexSizeT i = 0; i < t->windowCount; ++i) grown[i] = *At(t, i);
    if (t->window != nullptr)
      JexAllocatorDeallocateArray(t->allocator, t->window, t->windowCapacity,
                                  sizeof(JexDelayDiffSample));
    t->window = grown;
    t->windowCapacity = capacity;
    t->windowFirst = 0;
  }
  JexDelayDiffSample* s = &t->window[(t->windowFirst + t->windowCount) % t->windowCapacity];
  s->time = time;
  s->timestamp = timestamp;
  ++t->windowCount;
  return true;
}

void ClearWindow(JexDelayDiffCountWindow* w) { memset(w, 0, sizeof *w); }

void StartWindow(JexDelayDiffCountWindow* w, int64_t bin) {
  ClearWindow(w);
  w->used = true;
  w->newestBin = bin;
  w->lastCounted = bin;
  w->bins[0] = 1;
  w->total = 1;
}

// Moves the newest bin forward to `bin` (at most 63 ahead), emptying the
// bins passed over.
void AdvanceCountWindow(JexDelayDiffCountWindow* w, int64_t bin) {
  while (w->newestBin < bin) {
    w->position = (w->position + 1) % JEX_DELAY_DIFF_BINS;
    // The slot being reused holds the oldest bin. Its count leaves the total before it is cleared,
    // so that total stays the sum of the bins.
    w->total -= w->bins[w->position];
    w->bins[w->position] = 0;
    ++w->newestBin;
  }
}

// Counts a packet of the window's own type. One older than the last counted bin is ignored, and a
// jump of a whole window length or more starts afresh, since no old bin would remain.
void CountOwn(JexDelayDiffCountWindow* w, int64_t bin) {
  if (!w->used) {
    StartWindow(w, bin);
    return;
  }
  if (bin < w->lastCounted) return;
  if (bin - w->newestBin >= JEX_DELAY_DIFF_BINS) {
    StartWindow(w, bin);
    return;
  }
  if (bin > w->newestBin) AdvanceCountWindow(w, bin);
  // A bin behind the newest one (another type moved the window on) is
  // counted where it lies.
  int64_t back = w->newestBin - bin;
  if (back < JEX_DELAY_DIFF_BINS) {
    // Adding the number of bins first keeps the dividend from going negative: at position 1, a bin
    // 3 back lies in the slot two before the end of the array.
    uint32_t at = (uint32_t)((w->position + JEX_DELAY_DIFF_BINS - back) % JEX_DELAY_DIFF_BINS);
    ++w->bins[at];
    ++w->total;
  }
  w->lastCounted = bin;
}

// Ages a type's counts when a packet of another type arrives, so that a stream that stops loses
// its lead. lastCounted stays as it is, because it follows the type's own packets only.
void AdvanceOther(JexDelayDiffCountWindow* w, int64_t bin) {
  if (!w->used || bin < w->lastCounted) return;
  if (bin - w->newestBin >= JEX_DELAY_DIFF_BINS) {
    ClearWindow(w);
    return;
  }
  if (bin > w->newestBin) AdvanceCountWindow(w, bin);
}

// Counts the packet and tells whether its type is the dominant one.
bool CountAndCheckDominant(JexDelayDiffTracker* t, int32_t type, int64_t time) {
  int64_t bin = time >> kBinShift;
  for (int32_t i = 0; i < JEX_DELAY_DIFF_MEDIA_TYPES; ++i) {
    if (i == type)
      CountOwn(&t->counts[i], bin);
    else
      AdvanceOther(&t->counts[i], bin);
  }
  int32_t dominant = 0;
  // The strict comparison gives a tie to the lower index: with totals of 7 and 7 for types 0 and
  // 1, type 0 is dominant.
  for (int32_t i = 1; i < JEX_DELAY_DIFF_MEDIA_TYPES; ++i)
    if (t->counts[i].total > t->counts[dominant].total) dominant = i;
  return dominant == type;
}

}  // namespace

extern "C" {

JexDelayDiffTracker* JexDelayDiffTrackerConstruct(JexDelayDiffTracker* tracker,
                                                  JexAllocator* allocator) {
  // Zeroing first leaves no window pointer behind if the allocation fails, so destructing the
  // tracker then frees nothing.
  memset((void*)tracker, 0, sizeof *tracker);
  tracker->window = (JexDelayDiffSample*)JexAllocatorAllocateArray(allocator, kInitialWindow,
                                                                   sizeof(JexDelayDiffSample));
  if (tracker->window == nullptr) return nullptr;
  tracker->windowCapacity = kInitialWindow;
  tracker->allocator = allocator;
  tracker->referenceTimestampLimit = 1000000000;
  tracker->minimumSpacing = 10000000;
  tracker->holbMinimumThreshold = 200000000;
  tracker->delayThreshold = 2000000;
  tracker->recoveryThreshold = -5000000;
  tracker->maximumConsecutive = 1;
  ResetState(tracker);
  return tracker;
}

// The capacity is passed back with the array, so it must still be the allocated one here. With the
// pointer cleared, a second call does nothing.
void JexDelayDiffTrackerDestruct(JexDelayDiffTracker* tracker) {
  if (tracker->window != nullptr)
    JexAllocatorDeallocateArray(tracker->allocator, tracker->window, tracker->windowCapacity,
                                sizeof(JexDelayDiffSample));
  tracker->window = nullptr;
  tracker->windowCapacity = tracker->windowCount = 0;
}

void JexDelayDiffTrackerReset(JexDelayDiffTracker* tracker) { ResetState(tracker); }

bool JexDelayDiffTrackerSetTimestampResolution(JexDelayDiffTracker* tracker, uint32_t bits,
                                               uint32_t nanoseconds) {
  if (bits < 1 || bits > 32) return false;
  uint32_t shift = 32 - bits;
  // Repeating the current setting must not disturb the window, so a caller may set it again at
  // will.
  if (shift == tracker->shift && nanoseconds == tracker->resolution) return true;
  // Samples taken at another width or tick length cannot be compared with new ones. The reset also
  // clears shift and resolution, so it has to come before the new values are stored.
  if (tracker->shift != 0 || tracker->resolution != 0) {
    JEX_LOG_WARNING(DelayDiffCategory(),
                    "timestamp mask and resolution changed: was %u bits / %u ns, now %u bits / "
                    "%u ns. Resetting.",
                    32 - tracker->shift, tracker->resolution, bits, nanoseconds);
    JexDelayDiffTrackerReset(tracker);
  }
  tracker->shift = shift;
  tracker->divisor = (int32_t)(1u << shift);  // 2^31 wraps; the difference divides in 64 bits
  tracker->resolution = nanoseconds;
  // Half the time the timestamp takes to wrap, beyond which a signed difference is ambiguous: 24
  // bits of 1000 ns give about 8.4 s. The product can need 64 bits before halving, hence the wider
  // type.
  tracker->maximumAge = (int64_t)(((unsigned __int128)nanoseconds << bits) / 2);
  return true;
}

int64_t JexDelayDiffTrackerTimestampDiff(const JexDelayDiffTracker* tracker, uint32_t t1,
                                         uint32_t t0) {
  uint32_t shift = tracker->shift;
  // Shifting the timestamps to the top of the word makes them wrap at 32 bits, so the subtraction
  // yields the shorter signed distance. With 24 bits, 5 less 0xFFFFFE becomes 0x700, and divided
  // by 256 that is 7 ticks.
  int32_t d = (int32_t)((t1 << shift) - (t0 << shift));
  // Dividing by 2^shift brings the difference back to ticks; an arithmetic
  // division keeps its sign (truncating toward zero as the plain division).
  int64_t ticks = shift == 0 ? d : (int64_t)d / ((int64_t)1 << shift);
  return ticks * (int64_t)tracker->resolution;
}

bool JexDelayDiffTrackerAddPacket_(JexDelayDiffTracker* tracker, uint32_t timestamp,
                                   int64_t arrivalTime,
                                   const JexTransportReceiveTime* receiveTime, const char* name) {
  // A packet that waited over 50 ms between its reference time and its arrival time would show
  // that wait as path delay. INT64_MAX marks a reference time that is not set.
  if (receiveTime != nullptr && receiveTime->reference != INT64_MAX &&
      arrivalTime - receiveTime->reference > kSystemDelayLimit) {
    JEX_LOG_DEBUG(DelayDiffCategory(), "[%s]: Packet discarded due to system delay of %d ms",
                  TextOrEmpty(name), (int)((arrivalTime - receiveTime->reference) / 1000000));
    return false;
  }
  if (tracker->lastAccepted.time != 0) {
    if (arrivalTime < tracker->lastAccepted.time) {
      JEX_LOG_DEBUG(
          DelayDiffCategory(),
          "[%s]: packet being discarded. OOO packet: lastRcvTime %lld ns, rcvTime %lld ns",
          TextOrEmpty(name), (long long)tracker->lastAccepted.time, (long long)arrivalTime);
      return false;
    }
    // The spacing counts from the last accepted packet, not the last seen: of arrivals at 100, 106
    // and 112 ms, the second is skipped and the third taken.
    if (arrivalTime - tracker->lastAccepted.time < tracker->minimumSpacing) return false;
  }
  // Moves the reference forward until it lies within the timestamp limit, in either direction, and
  // is young enough for its difference to be unambiguous. A large timestamp jump thus empties the
  // window.
  while (tracker->windowCount != 0) {
    const JexDelayDiffSample* oldest = At(tracker, 0);
    int64_t d = JexDelayDiffTrackerTimestampDiff(tracker, timestamp, oldest->timestamp);
    if (d < 0) d = -d;
    if (d > tracker->referenceTimestampLimit || arrivalTime - oldest->time > tracker->maximumAge)
      DropOldest(tracker);
    else
      break;
  }
  if (tracker->windowCount == 0) {
    // The first sample of a window has nothing to be measured against, so it only becomes the
    // reference.
    tracker->reference = tracker->lastAccepted = {arrivalTime, timestamp};
    (void)AppendSample(tracker, arrivalTime, timestamp);
    return false;
  }
  (void)AppendSample(tracker, arrivalTime, timestamp);
  tracker->lastAccepted = {arrivalTime, timestamp};
  // The window still holds a sample even if the append found no memory, so there is an oldest one
  // to read.
  tracker->reference = *At(tracker, 0);
  // Both conditions must hold: five packets 40 ms apart span only 160 ms and are not enough, the
  // sixth reaches 200 ms and is.
  return tracker->windowCount >= kMinimumEntries &&
         arrivalTime - tracker->reference.time >= kMinimumSpan;
}

// Watches one media type for a sudden jump in delay followed by a burst, and returns how many
// packets it has held back so far; 0 lets this packet through. A discarded count above 0 is the
// state of being blocked.
uint32_t JexDelayDiffTrackerDetectHOLB_(JexDelayDiffTracker* tracker, uint32_t timestamp,
                                        const char* name, int64_t arrivalTime, int32_t mediaType,
                                        int64_t roundTripTime) {
  JexDelayDiffTypeState* s = &tracker->types[mediaType];
  if (s->lastTimestamp == 0) {
    s->lastTimestamp = timestamp;
    s->lastTime = arrivalTime;
    return 0;
  }
  int64_t gap = arrivalTime - s->lastTime;
  // After a silence of more than a second the previous packet says nothing about this one, so the
  // type starts over, blocked or not.
  if (gap > kHolbGapReset) {
    s->discarded = s->consecutive = 0;
    s->lastTimestamp = timestamp;
    s->lastTime = arrivalTime;
    return 0;
  }
  int64_t tsd = JexDelayDiffTrackerTimestampDiff(tracker, timestamp, s->lastTimestamp);
  // The growth of the delay since the type's previous packet: 260 ms between arrivals for 20 ms of
  // timestamps gives 240 ms.
  int64_t dd = gap - tsd;
  if (tsd < 0 || gap < 0) {
    JEX_LOG_DEBUG(DelayDiffCategory(),
                  "[%s]: out of order packets??? for type %u: tsDiff = %d, "
                  "consecutivePacketArrivalDiff = %lld, dd = %lld ms",
                  TextOrEmpty(name), (unsigned)mediaType, (int)tsd, (long long)(gap / 1000000),
                  (long long)(dd / 1000000));
    return 0;
  }
  // The threshold is the round trip held between the minimum and 400 ms: with the 200 ms minimum,
  // 80 ms gives 200, 300 stays 300 and 900 gives 400.
  int64_t threshold = roundTripTime < kHolbThresholdCap ? roundTripTime : kHolbThresholdCap;
  if (threshold < tracker->holbMinimumThreshold) threshold = tracker->holbMinimumThreshold;
  if (s->discarded == 0) {
    if (dd > threshold) {
      s->discarded = 1;
      s->consecutive = 0;
      JEX_LOG_DEBUG(DelayDiffCategory(),
                    "[%s]: potential HOLB[src%d]: dd = %lld ms, thresh = %u ms", TextOrEmpty(name),
                    mediaType, (long long)(dd / 1000000), (unsigned)(threshold / 1000000));
    }
  } else if (dd > tracker->delayThreshold) {
    ++s->consecutive;
    JEX_LOG_DEBUG(DelayDiffCategory(),
                  "[%s]: HOLB[src%d]: consecutiveDelayAfterBlocking = %d, # of discarded packets "
                  "= %d, dd = %lld ms",
                  TextOrEmpty(name), mediaType, (int)s->consecutive, (int)s->discarded,
                  (long long)(dd / 1000000));
    // A delay that keeps growing after the jump looks like a filling queue, which must be
    // measured. With a maximum of 1, growths of 250, 5 and 3 ms return 1, 1 and 0.
    if (s->consecutive > tracker->maximumConsecutive) {
      JEX_LOG_DEBUG(DelayDiffCategory(),
                    "[%s]: HOLB[src%d] recovering since this might be real congestion: # of "
                    "discarded packets = %d",
                    TextOrEmpty(name), mediaType, (int)s->discarded);
      s->consecutive = 0;
      s->discarded = 0;
    }
  } else if (dd < tracker->recoveryThreshold) {
    // Packets arriving closer together than they were sent are the held-up ones coming out in a
    // burst. They stay excluded, and the run of growing delays is broken.
    ++s->discarded;
    s->consecutive = 0;
  } else {
    // The delay neither grows nor shrinks beyond the two limits, so the burst is over and this
    // packet counts again.
    JEX_LOG_DEBUG(DelayDiffCategory(), "[%s]: HOLB[src%d] recovered: # of discarded packets = %d",
                  TextOrEmpty(name), mediaType, (int)s->discarded);
    s->discarded = 0;
    s->consecutive = 0;
  }
  // Updated for held packets too, so that each growth is against the packet just before and not
  // the one before the jump.
  s->lastTimestamp = timestamp;
  s->lastTime = arrivalTime;
  return s->discarded;
}

bool JexDelayDiffTrackerCalculateDelayDiff(JexDelayDiffTracker* tracker, uint32_t timestamp,
                                           const char* name, int64_t arrivalTime,
                                           const JexTransportReceiveTime* receiveTime,
                                           int32_t mediaType, int64_t roundTripTime) {
  // The type indexes the per-type arrays below, so it is checked before anything touches them.
  if (mediaType < 0 || mediaType >= JEX_DELAY_DIFF_MEDIA_TYPES) return false;
  // Runs for every valid type, dominant or not, which keeps each type's previous packet current.
  // Held packets are not counted towards dominance either.
  if (JexDelayDiffTrackerDetectHOLB_(tracker, timestamp, name, arrivalTime, mediaType,
                                     roundTripTime) != 0)
    return false;
  if (!CountAndCheckDominant(tracker, mediaType, arrivalTime)) return false;
  if (!JexDelayDiffTrackerAddPacket_(tracker, timestamp, arrivalTime, receiveTime, name))
    return false;
  int64_t tsd = JexDelayDiffTrackerTimestampDiff(tracker, timestamp, tracker->reference.timestamp);
  int64_t arr = arrivalTime - tracker->reference.time;
  // Positive when the delay has grown since the reference: 300 ms between arrivals for 280 ms of
  // timestamps gives 20 ms.
  int64_t dd = arr - tsd;
  if (dd > kMaximumDelayDifference) {
    JEX_LOG_WARNING(DelayDiffCategory(),
                    "[%s]: Delay difference is too large: dd = %lld ns: tsDiff = %lld ns (%u us - "
                    "%u us); arrivalDiff = %lld ns (%lld ns - %lld ns)",
                    TextOrEmpty(name), (long long)dd, (long long)tsd, timestamp,
                    tracker->reference.timestamp, (long long)arr, (long long)arrivalTime,
                    (long long)tracker->reference.time);
  }
  // Limits what a single outlier can do to the average: at most 1 s enters, which moves it by
  // about 62 ms from zero.
  if (dd > kMaximumDelayDifference) dd = kMaximumDelayDifference;
  if (dd < -kMaximumDelayDifference) dd = -kMaximumDelayDifference;
  // Each sample weighs one sixteenth: from 0, a difference of 32 ms moves the average to 2 ms. The
  // arrival average starts at 1 s, so a first span of 200 ms brings it to 950 ms.
  tracker->averageDelayDifference = (15 * tracker->averageDelayDifference + dd) >> 4;
  tracker->averageArrivalDifference = (15 * tracker->averageArrivalDifference + arr) >> 4;
  return true;
}

}  // extern "C"

/*
 * Estimates a clock's rate by comparing a new reading with the stored earlier ones and averaging
 * the results. Samples live in a ring allocated when the first one is added; read is the oldest
 * sample and write the next slot to fill. Asking for a rate stores nothing, so the reading has to
 * be added separately.
 */
#include "jex/rateshaper/jexclockratetracker.h"

#include "jex/rateshaper/jexratetracker.h"

namespace {

JexSizeT Slots(const JexClockRateTracker* t) { return (JexSizeT)(t->end - t->begin); }

}  // namespace

JexClockRateTracker* JexClockRateTrackerConstruct(JexClockRateTracker* tracker, JexSizeT capacity,
                                                  JexAllocator* allocator) {
  tracker->begin = tracker->end = nullptr;
  tracker->read = tracker->write = 0;
  tracker->allocator = allocator;
  tracker->capacity = capacity;
  return tracker;
}

void JexClockRateTrackerDestruct(JexClockRateTracker* tracker) {
  JexAllocatorDeallocateArray(tracker->allocator, tracker->begin, Slots(tracker),
                              sizeof(JexClockRateSample));
  tracker->begin = tracker->end = nullptr;
  tracker->read = tracker->write = 0;
}

bool JexClockRateTrackerAddSample(JexClockRateTracker* tracker, uint32_t value, int64_t time) {
  if (tracker->capacity == 0) return true;
  if (tracker->begin == nullptr) {
    JexSizeT slots = tracker->capacity + 1;
    tracker->begin = (JexClockRateSample*)JexAllocatorAllocateArray(tracker->allocator, slots,
                                                                    sizeof(JexClockRateSample));
    if (tracker->begin == nullptr) return false;
    tracker->end = tracker->begin + slots;
    tracker->read = tracker->write = 0;
  }
  JexSizeT slots = Slots(tracker);
  // One slot stays unused, so read equal to write means empty. Capacity 3 gives 4 slots: at write
  // 3 and read 0 the ring is full, and read moves to 1, dropping the oldest sample.
  if ((tracker->write + 1) % slots == tracker->read) tracker->read = (tracker->read + 1) % slots;
  tracker->begin[tracker->write] = {time, value};
  tracker->write = (tracker->write + 1) % slots;
  return true;
}

void JexClockRateTrackerReset(JexClockRateTracker* tracker) { tracker->read = tracker->write = 0; }

uint64_t JexClockRateTrackerGetRate(JexClockRateTracker* tracker, uint32_t value, int64_t time) {
  JexSizeT slots = Slots(tracker);
  uint64_t sum = 0, counted = 0;
  for (JexSizeT i = tracker->read; i != tracker->write; i = (i + 1) % slots) {
    const JexClockRateSample* s = &tracker->begin[i];
    // Equal times would divide by zero below, so such a sample is left out of the average.
    if (time == s->time) {
      if (value != s->value)
        JEX_LOG_WARNING(
            JexRateTrackerLogCategory,
            "Clock rate tracker previous sample %lu and current sample %lu are both at monotonic time "
            "%lld.%09ld -- time resolution problem?",
            (unsigned long)s->value, (unsigned long)value, (long long)(time / 1000000000),
            (long)(time % 1000000000));
      continue;
    }
    // The 32-bit difference survives a counter wrap: from 4294967295 to 5 is 6 ticks.
    int64_t ticks = (int32_t)(value - s->value);
    sum += (uint64_t)(ticks * 1000000000 / (time - s->time));
    ++counted;
  }
  return counted == 0 ? 0 : sum / counted;
}

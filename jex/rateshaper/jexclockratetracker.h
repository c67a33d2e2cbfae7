// Clock-rate tracker: estimates the real rate of a media clock (RTP
// timestamp ticks per second) from a short history of (clock value,
// monotonic time) samples. No lock: the owner serialises calls.
#ifndef JEX_RATESHAPER_JEXCLOCKRATETRACKER_H
#define JEX_RATESHAPER_JEXCLOCKRATETRACKER_H

#include "jex/os/jexallocator.h"

struct JexClockRateSample {
  int64_t time;    // monotonic ns
  uint32_t value;  // clock value
};

struct JexClockRateTracker {
  JexClockRateSample* begin;  // storage, capacity + 1 slots once allocated
  JexClockRateSample* end;
  JexSizeT read;   // oldest sample
  JexSizeT write;  // next free slot; empty when read == write
  JexAllocator* allocator;
  JexSizeT capacity;  // most samples held
};

extern "C" {

// Never fails; the storage comes with the first sample.
JexClockRateTracker* JexClockRateTrackerConstruct(JexClockRateTracker* tracker, JexSizeT capacity,
                                                  JexAllocator* allocator);
void JexClockRateTrackerDestruct(JexClockRateTracker* tracker);
// Drops the oldest sample when full; false when the storage cannot be had.
bool JexClockRateTrackerAddSample(JexClockRateTracker* tracker, uint32_t value, int64_t time);
void JexClockRateTrackerReset(JexClockRateTracker* tracker);
// Mean of the rates from each stored sample to (value, time); 0 without a
// usable sample.
uint64_t JexClockRateTrackerGetRate(JexClockRateTracker* tracker, uint32_t value, int64_t time);

}  // extern "C"

#endif

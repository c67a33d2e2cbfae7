// Rate tracker: a sliding-window sum of amounts (bits, packets, delays)
// bucketed into 50 time slots, giving the amount per second over the window
// and the peak single amount.
//
// The slot ring is allocated on the first update, so that trackers embedded
// in idle objects cost no heap memory; after that an update allocates
// nothing. Every operation is safe from any thread: a construction lock
// serialises lazy construction and destruction, a data lock guards samples,
// expiry and queries.
#ifndef JEX_RATESHAPER_JEXRATETRACKER_H
#define JEX_RATESHAPER_JEXRATETRACKER_H

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextypes.h"

#define JEX_RATE_TRACKER_SLOTS 50

struct JexRateTrackerSlot {
  int64_t firstTime;  // time of the slot's first sample
  int64_t lastTime;   // time of its latest sample
  uint64_t amount;    // sum of its amounts
  uint64_t maximum;   // largest single amount
  uint64_t minimum;   // smallest single amount; 0 means none yet
  uint64_t count;     // samples in the slot
};

struct JexRateTracker {
  JexCriticalSection constructionLock;  // lazy construction and destruction
  JexRateTrackerSlot* samples;          // the ring; null before the first update
  bool constructed;                     // the ring and the data lock exist
  bool destructing;                     // lazy construction is refused
  JexSizeT head;                        // newest slot
  JexSizeT tail;                        // oldest live slot
  uint64_t totalAmount;                 // sum over the live slots
  uint64_t totalCount;                  // samples in the live slots
  uint64_t liveSlots;                   // 0 to 50
  JexCriticalSection dataLock;          // guards head onwards and the ring
  int64_t window;                       // ns
  JexAllocator* allocator;              // for the ring
};

extern JexLogCategory JexRateTrackerLogCategory;
extern JexLogCategory JexLeakyBucketLogCategory;
extern JexLogCategory JexFrameRateTrackerLogCategory;
extern JexLogCategory JexFrameTrackerLogCategory;

extern "C" {

// The module (counted) over JexUtils, JexOs, JexMediaTools (the categories
// "JexFrameRateTracker" and "JexFrameTracker") and JexRateTracker
// ("JexRateTracker" and "JexLeakyBucket").
bool JexRateShaperInitialize(void);
void JexRateShaperUninitialize(void);

// Never fails; the ring is allocated on first use.
JexRateTracker* JexRateTrackerConstruct(JexRateTracker* tracker, int64_t window,
                                        JexAllocator* allocator);
void JexRateTrackerDestruct(JexRateTracker* tracker);
// Adds a sample; records nothing when the ring cannot be allocated. Returns 0.
uint64_t JexRateTrackerUpdate(JexRateTracker* tracker, uint64_t amount, int64_t time);
// Adds a sample, expires at time and returns the rate.
uint64_t JexRateTrackerUpdateAndGetRate(JexRateTracker* tracker, uint64_t amount, int64_t time);
uint64_t JexRateTrackerGetRate(JexRateTracker* tracker);
uint64_t JexRateTrackerGetRateAtTime(JexRateTracker* tracker, int64_t time);
// The largest single amount of the live slots except the newest; 0 when
// fewer than two slots are live.
uint64_t JexRateTrackerGetPeakAtTime(JexRateTracker* tracker, int64_t time);
void JexRateTrackerReset(JexRateTracker* tracker);

// Steps of the tracker, for its own use: the ring allocation of the lazy
// construction, and expiry at a time with the data lock held.
bool JexRateTrackerAllocateInternal_(JexRateTracker* tracker);
void JexRateTrackerExpire_(JexRateTracker* tracker, int64_t time);

}  // extern "C"

#endif

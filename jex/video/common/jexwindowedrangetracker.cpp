// The windowed range tracker.
#include "jex/video/common/jexwindowedrangetracker.h"

namespace {

const int64_t kEmptyHigh = INT64_MAX;
const int64_t kEmptyLow = INT64_MIN;

int64_t Clamp(__int128 v) {
  if (v > (__int128)INT64_MAX) return INT64_MAX;
  if (v < (__int128)INT64_MIN) return INT64_MIN;
  return (int64_t)v;
}

// a + (x - a) / 16, truncating toward zero; x itself when there is no
// average yet. Worked in 128 bits so that samples near the limits saturate
// instead of overflowing.
int64_t Smooth(int64_t average, int64_t x) {
  if (average == kEmptyHigh) return x;
  return Clamp((__int128)average + ((__int128)x - average) / 16);
}

__int128 Magnitude(__int128 v) { return v < 0 ? -v : v; }

}  // namespace

extern "C" {

JexWindowedRangeTracker* JexWindowedRangeTrackerConstruct(JexWindowedRangeTracker* tracker,
                                                          int64_t windowLength,
                                                          JexAllocator* allocator) {
  tracker->allocator = allocator;
  tracker->windowLength = windowLength;
  tracker->windowStart = kEmptyHigh;
  tracker->maximum = kEmptyLow;
  tracker->previousMaximum = kEmptyLow;
  tracker->minimum = kEmptyHigh;
  tracker->previousMinimum = kEmptyHigh;
  tracker->smoothed = kEmptyHigh;
  tracker->outlierCount = 0;
  tracker->smoothedOutlier = kEmptyHigh;
  return tracker;
}

JexWindowedRangeTracker* JexWindowedRangeTrackerConstructCopy(JexWindowedRangeTracker* tracker,
                                                              const JexWindowedRangeTracker* source) {
  *tracker = *source;
  return tracker;
}

JexWindowedRangeTracker* JexWindowedRangeTrackerAssign(JexWindowedRangeTracker* tracker,
                                                       const JexWindowedRangeTracker* source) {
  if (tracker != source) *tracker = *source;
  return tracker;
}

bool JexWindowedRangeTrackerUpdate(JexWindowedRangeTracker* t, int64_t now, int64_t value) {
  if (t->windowStart == kEmptyHigh) {
    t->windowStart = now;
    t->maximum = value;
    t->minimum = value;
  } else {
    t->smoothed = Smooth(t->smoothed, value);
    int64_t entered = value;
    bool enter = true;
    if (Magnitude(value) > Magnitude((__int128)t->smoothed * 3)) {
      t->smoothedOutlier = Smooth(t->smoothedOutlier, value);
      ++t->outlierCount;
      if (t->outlierCount >= 4) {
        entered = t->smoothedOutlier;
      } else {
        // One of the first three outliers of the window leaves its range
        // alone; in a window still empty it is not entered at all, so the
        // range keeps to ordinary samples.
        entered = t->maximum;
        enter = t->maximum != kEmptyLow;
      }
    }
    if (enter) {
      if (entered > t->maximum) t->maximum = entered;
      if (entered < t->minimum) t->minimum = entered;
    }
  }
  __int128 elapsed = (__int128)now - t->windowStart;
  if (elapsed > (__int128)t->windowLength * 2) {
    t->windowStart = now;
  } else if (elapsed > t->windowLength) {
    t->previousMaximum = t->maximum;
    t->previousMinimum = t->minimum;
    t->maximum = kEmptyLow;
    t->minimum = kEmptyHigh;
    t->outlierCount = 0;
    t->smoothedOutlier = kEmptyHigh;
    t->windowStart = now;
  }
  return true;
}

}  // extern "C"

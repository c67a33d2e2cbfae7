// Windowed range tracker: the smallest and largest of a stream of signed
// 64-bit samples over fixed-length time windows, the window in progress and
// the one before it. A running average of all samples marks sudden
// outliers; the first three outliers of a window do not widen its range.
//
// A plain record embedded in its owner (the video buffer, which reads the
// four extremes directly under its own lock): it allocates nothing, takes no
// lock and cannot fail. It has no destruct operation.
#ifndef JEX_VIDEO_COMMON_JEXWINDOWEDRANGETRACKER_H
#define JEX_VIDEO_COMMON_JEXWINDOWEDRANGETRACKER_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"

struct JexWindowedRangeTracker {
  JexAllocator* allocator;   // recorded, never used
  int64_t windowLength;      // in the unit of Update's time
  int64_t windowStart;       // INT64_MAX until the first update
  int64_t maximum;           // of the window in progress; INT64_MIN empty
  int64_t previousMaximum;   // of the window that ended last
  int64_t minimum;           // of the window in progress; INT64_MAX empty
  int64_t previousMinimum;   // of the window that ended last
  int64_t smoothed;          // running average of all samples; INT64_MAX none
  int64_t outlierCount;      // in the window in progress
  int64_t smoothedOutlier;   // running average of this window's outliers; INT64_MAX none
};

extern "C" {

JexWindowedRangeTracker* JexWindowedRangeTrackerConstruct(JexWindowedRangeTracker* tracker,
                                                          int64_t windowLength,
                                                          JexAllocator* allocator);
// Both copy the whole state, the allocator included.
JexWindowedRangeTracker* JexWindowedRangeTrackerConstructCopy(JexWindowedRangeTracker* tracker,
                                                              const JexWindowedRangeTracker* source);
JexWindowedRangeTracker* JexWindowedRangeTrackerAssign(JexWindowedRangeTracker* tracker,
                                                       const JexWindowedRangeTracker* source);
// Enters one sample taken at time now; always true.
bool JexWindowedRangeTrackerUpdate(JexWindowedRangeTracker* tracker, int64_t now, int64_t value);

}  // extern "C"

#endif

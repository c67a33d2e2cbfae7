// Camera capabilities: the sizes a camera offers, each with its ranges of
// frame intervals and the formats offered over them, and the choice of a
// capability and range for a requested size, interval and format.
#ifndef JEX_DEVICEMANAGER_JEXVIDEOCAPABILITY_H
#define JEX_DEVICEMANAGER_JEXVIDEOCAPABILITY_H

#include "jex/os/jexallocator.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexmediaformat.h"
#include "jex/utils/jexvector.h"

#define JEX_VIDEOFORMAT_NULL ((JexMediaFormat)0x4C4C554Eu)  // "NULL": no format asked

// One range of frame intervals (ns) and its formats, most preferred first.
typedef struct JexVideoFrameIntervalRange {
  JexAllocator* allocator;
  int64_t longestInterval;   // slowest (INT64_MAX: unbounded)
  int64_t shortestInterval;  // fastest
  int64_t step;
  JexVector<JexMediaFormat> formats;
} JexVideoFrameIntervalRange;

// One size with its ranges, kept sorted by longestInterval descending, then
// shortestInterval ascending.
typedef struct JexVideoCapability {
  JexAllocator* allocator;
  uint64_t width, height;
  JexVector<JexVideoFrameIntervalRange> ranges;
  double maxZoom;  // 1.0 without zoom
} JexVideoCapability;

// A request completed against a capability list.
typedef struct JexVideoCaptureChoice {
  JexSizeT capability;     // index into the list
  JexSizeT range;          // index into its ranges
  int64_t interval;        // ns, the request's or the fastest of the capability
  JexMediaFormat format;   // the request's or the chosen range's first
} JexVideoCaptureChoice;

extern "C" {

// Null when the formats cannot be copied. formats may be null (count 0).
JexVideoFrameIntervalRange* JexVideoFrameIntervalRangeConstruct(
    JexVideoFrameIntervalRange* range, int64_t longest, int64_t shortest, int64_t step,
    const JexMediaFormat* formats, JexSizeT count, JexAllocator* allocator);
JexVideoFrameIntervalRange* JexVideoFrameIntervalRangeConstructCopy(
    JexVideoFrameIntervalRange* range, const JexVideoFrameIntervalRange* other);
void JexVideoFrameIntervalRangeDestruct(JexVideoFrameIntervalRange* range);
// The format is listed; with no format (or "NULL"), any format is listed.
bool JexVideoFrameIntervalRangeSupportsFormat(const JexVideoFrameIntervalRange* range,
                                              JexMediaFormat format);

JexVideoCapability* JexVideoCapabilityConstruct(JexVideoCapability* capability, uint64_t width,
                                                uint64_t height, double maxZoom,
                                                JexAllocator* allocator);
JexVideoCapability* JexVideoCapabilityConstructCopy(JexVideoCapability* capability,
                                                    const JexVideoCapability* other);
void JexVideoCapabilityDestruct(JexVideoCapability* capability);
// Appends a copy and re-sorts; false (unchanged) when it cannot be copied.
bool JexVideoCapabilityAddRange(JexVideoCapability* capability,
                                const JexVideoFrameIntervalRange* range);
// Smaller width, or equal width and smaller height.
bool JexVideoCapabilityLess(const JexVideoCapability* a, const JexVideoCapability* b);
// Sorts ascending by JexVideoCapabilityLess.
void JexVideoCapabilitySort(JexVideoCapability* capabilities, JexSizeT count);

// The best range for an interval (0: any) and format, as the API derives
// capture settings; null when none fits.
const JexVideoFrameIntervalRange* JexVideoCapabilityFindRange(const JexVideoCapability* capability,
                                                              int64_t interval,
                                                              JexMediaFormat format);
// The capability and range a capture start uses for a request, with its
// interval (0: fastest) and format ("NULL": chosen) completed. False when no
// capability has the size with a fitting range.
bool JexVideoCapabilitySelect(const JexVideoCapability* capabilities, JexSizeT count,
                              uint64_t width, uint64_t height, int64_t interval,
                              JexMediaFormat format, JexVideoCaptureChoice* choice);

}  // extern "C"

#endif

/*
 * Stores a camera's frame sizes with their interval ranges and picks a range for a request. A
 * range owns its copy of the format list, and a capability owns its ranges in an array that
 * PushRange grows and FreeRanges releases. JexVideoCapabilityAddRange keeps that array in
 * RangeBefore order, and both searches rely on it: JexVideoCapabilityFindRange walks from the
 * back, JexVideoCapabilitySelect from the front. The two can therefore give different ranges for
 * the same request.
 */
#include "jex/devicemanager/jexvideocapability.h"

#include <string.h>

#include <algorithm>

#include "jex/video/common/jexvideoformat.h"

namespace {

// Slower longest interval first and, on a tie, the faster shortest interval first. Written
// longest..shortest, ranges sort as 100..50, 40..10, 40..20.
bool RangeBefore(const JexVideoFrameIntervalRange& a, const JexVideoFrameIntervalRange& b) {
  if (a.longestInterval != b.longestInterval) return a.longestInterval > b.longestInterval;
  return a.shortestInterval < b.shortestInterval;
}

bool HasFormat(const JexVideoFrameIntervalRange* r, JexMediaFormat format) {
  for (const JexMediaFormat* f = r->formats.begin; f != r->formats.end; ++f)
    if (*f == format) return true;
  return false;
}

// Interval 0 asks for no particular speed and fits any range; otherwise both ends count as inside,
// so 20 and 40 both fit 40..20.
bool Fits(const JexVideoFrameIntervalRange* r, int64_t interval) {
  return interval == 0 || (r->shortestInterval <= interval && interval <= r->longestInterval);
}

bool ListsPreferred(const JexVideoFrameIntervalRange* r) {
  for (const JexMediaFormat* f = r->formats.begin; f != r->formats.end; ++f)
    if (JexVideoFormatGetPreferenceIndex(*f) != (JexSizeT)-1) return true;
  return false;
}

// Destroys from the back, then returns the array with its capacity, the count it was allocated
// with. The null pointers left behind make a second call do nothing and let PushRange start
// afresh.
void FreeRanges(JexVector<JexVideoFrameIntervalRange>* v) {
  while (v->end != v->begin) JexVideoFrameIntervalRangeDestruct(--v->end);
  if (v->begin != nullptr)
    JexAllocatorDeallocateArray(v->allocator, v->begin, JexVectorGetCapacity(v),
                                sizeof(JexVideoFrameIntervalRange));
  v->begin = v->end = v->capacityEnd = nullptr;
}

bool PushRange(JexVector<JexVideoFrameIntervalRange>* v, const JexVideoFrameIntervalRange* r) {
  if (v->end == v->capacityEnd) {
    JexSizeT capacity = JexVectorGetCapacity(v), size = JexVectorGetSize(v);
    // Capacity runs 4, 8, 16; the old array stays in place until the new one exists, so a failed
    // allocation loses no range.
    JexSizeT grown = capacity == 0 ? 4 : capacity * 2;
    auto* storage = (JexVideoFrameIntervalRange*)JexAllocatorAllocateArray(
        v->allocator, grown, sizeof(JexVideoFrameIntervalRange));
    if (storage == nullptr) return false;
    // Ranges hold no pointer into themselves: moving them bytewise keeps them whole.
    if (size != 0) memcpy((void*)storage, (const void*)v->begin, size * sizeof(*storage));
    if (v->begin != nullptr)
      JexAllocatorDeallocateArray(v->allocator, v->begin, capacity, sizeof(*storage));
    v->begin = storage;
    v->end = storage + size;
    v->capacityEnd = storage + grown;
  }
  // end moves only after the copy succeeds, so a failed copy is not counted or later destroyed as
  // an element.
  if (JexVideoFrameIntervalRangeConstructCopy(v->end, r) == nullptr) return false;
  ++v->end;
  return true;
}

}  // namespace

JexVideoFrameIntervalRange* JexVideoFrameIntervalRangeConstruct(
    JexVideoFrameIntervalRange* r, int64_t longest, int64_t shortest, int64_t step,
    const JexMediaFormat* formats, JexSizeT count, JexAllocator* allocator) {
  r->allocator = allocator;
  r->longestInterval = longest;
  r->shortestInterval = shortest;
  r->step = step;
  if (count == 0) return JexVectorUint32ConstructDefault(&r->formats, allocator) ? r : nullptr;
  return JexVectorUint32ConstructRange(&r->formats, formats, formats + count, allocator) != nullptr
             ? r
             : nullptr;
}

JexVideoFrameIntervalRange* JexVideoFrameIntervalRangeConstructCopy(
    JexVideoFrameIntervalRange* r, const JexVideoFrameIntervalRange* other) {
  return JexVideoFrameIntervalRangeConstruct(r, other->longestInterval, other->shortestInterval,
                                             other->step, other->formats.begin,
                                             JexVectorGetSize(&other->formats), other->allocator);
}

void JexVideoFrameIntervalRangeDestruct(JexVideoFrameIntervalRange* r) {
  JexVectorUint32Destruct(&r->formats);
}

bool JexVideoFrameIntervalRangeSupportsFormat(const JexVideoFrameIntervalRange* r,
                                              JexMediaFormat format) {
  // Without a wanted format, a range with an empty list still fails, which lets
  // JexVideoCapabilitySelect read the first format of the range it chose.
  if (format == 0 || format == JEX_VIDEOFORMAT_NULL) return !JexVectorIsEmpty(&r->formats);
  return HasFormat(r, format);
}

JexVideoCapability* JexVideoCapabilityConstruct(JexVideoCapability* c, uint64_t width,
                                                uint64_t height, double maxZoom,
                                                JexAllocator* allocator) {
  c->allocator = allocator;
  c->width = width;
  c->height = height;
  c->maxZoom = maxZoom;
  c->ranges.allocator = allocator;
  c->ranges.begin = c->ranges.end = c->ranges.capacityEnd = nullptr;
  return c;
}

JexVideoCapability* JexVideoCapabilityConstructCopy(JexVideoCapability* c,
                                                    const JexVideoCapability* other) {
  JexVideoCapabilityConstruct(c, other->width, other->height, other->maxZoom, other->allocator);
  for (const JexVideoFrameIntervalRange* r = other->ranges.begin; r != other->ranges.end; ++r) {
    // Ranges are appended in the order of the source, so a sorted source gives a sorted copy
    // without another sort.
    if (!PushRange(&c->ranges, r)) {
      FreeRanges(&c->ranges);
      return nullptr;
    }
  }
  return c;
}

void JexVideoCapabilityDestruct(JexVideoCapability* c) { FreeRanges(&c->ranges); }

bool JexVideoCapabilityAddRange(JexVideoCapability* c, const JexVideoFrameIntervalRange* range) {
  if (!PushRange(&c->ranges, range)) return false;
  std::stable_sort(c->ranges.begin, c->ranges.end, &RangeBefore);
  return true;
}

bool JexVideoCapabilityLess(const JexVideoCapability* a, const JexVideoCapability* b) {
  return a->width < b->width || (a->width == b->width && a->height < b->height);
}

void JexVideoCapabilitySort(JexVideoCapability* capabilities, JexSizeT count) {
  std::stable_sort(capabilities, capabilities + count,
                   [](const JexVideoCapability& a, const JexVideoCapability& b) {
                     return JexVideoCapabilityLess(&a, &b);
                   });
}

// Walks from the fast end towards the slow one and replaces the candidate with each acceptable
// range, so the last one met wins. With 100..50, 40..20 and 10..5, all offering the format, and
// interval 30: 10..5 is taken, 40..20 replaces it, and 100..50 is too slow and ends the walk.
const JexVideoFrameIntervalRange* JexVideoCapabilityFindRange(const JexVideoCapability* c,
                                                              int64_t interval,
                                                              JexMediaFormat format) {
  const JexVideoFrameIntervalRange* candidate = nullptr;
  for (const JexVideoFrameIntervalRange* r = c->ranges.end; r != c->ranges.begin;) {
    --r;
    bool supports = JexVideoFrameIntervalRangeSupportsFormat(r, format);
    if (interval == 0) {
      // With no interval asked, the first hit from the back wins: the supporting range with the
      // smallest longest interval.
      if (supports) return r;
      continue;
    }
    // A range wholly faster than the interval is acceptable too: interval 45 over 100..50, 40..20
    // and 10..5 gives 40..20.
    bool acceptable = r->longestInterval < interval ? supports
                                                    : supports && r->shortestInterval <= interval;
    if (acceptable)
      candidate = r;
    else if (r->shortestInterval > interval && candidate != nullptr)
      break;
  }
  return candidate;
}

bool JexVideoCapabilitySelect(const JexVideoCapability* capabilities, JexSizeT count,
                              uint64_t width, uint64_t height, int64_t interval,
                              JexMediaFormat format, JexVideoCaptureChoice* choice) {
  bool choose = format == 0 || format == JEX_VIDEOFORMAT_NULL;
  for (JexSizeT i = 0; i < count; ++i) {
    const JexVideoCapability* c = &capabilities[i];
    if (c->width != width || c->height != height) continue;
    const JexVideoFrameIntervalRange* chosen = nullptr;
    // Without a wanted format, a fitting range that lists a ranked format goes first. The second
    // loop does its work only if none was found, and then takes the first fitting range with any
    // format.
    if (choose)
      for (const JexVideoFrameIntervalRange* r = c->ranges.begin; r != c->ranges.end && !chosen; ++r)
        if (Fits(r, interval) && ListsPreferred(r)) chosen = r;
    for (const JexVideoFrameIntervalRange* r = c->ranges.begin; r != c->ranges.end && !chosen; ++r)
      if (Fits(r, interval) && JexVideoFrameIntervalRangeSupportsFormat(r, format)) chosen = r;
    // A capability of the right size without a fitting range does not end the search, since a
    // later entry may have the same size.
    if (chosen == nullptr) continue;
    choice->capability = i;
    choice->range = (JexSizeT)(chosen - c->ranges.begin);
    choice->interval = interval;
    // The fastest interval of the chosen range: a faster one of another
    // range would not come with the chosen format.
    if (interval == 0) choice->interval = chosen->shortestInterval;
    choice->format = choose ? *chosen->formats.begin : format;
    return true;
  }
  return false;
}

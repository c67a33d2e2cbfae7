// Operating-point lists, the ordered list of a source and the ideal source
// configurations.
#include <math.h>

#include "jex/client/jexresourcemanager_impl.h"

using namespace jexrm;

// Turns the limits or capabilities of video sources into candidate operating points, then picks
// for a source the point with the highest pixel rate below its share of the encoder budget. That
// budget is given outright or worked out from CPU score and CPU percentages, and preferences split
// it between the sources. On a separate path, BuildOrderedList filters and ranks candidates into a
// source's operatingPoints, which have to be filled before the ordered variant can use them. Frame
// intervals are nanoseconds, and in the ranked list a lower score is better.
#define RM_LOG JexResourceManagerCategory

namespace {


// Gives pixels per second as a double: 1280x720 at 33333333 ns comes to about 27648000.28. An
// interval of zero or less yields 0 instead of a division by zero.
double PixelRate_(const JexOperatingPoint* p) {
  return p->frameInterval > 0 ? (double)p->width * p->height * (1e9 / (double)p->frameInterval)
                              : 0.0;
}
double Fps_(int64_t interval) { return interval > 0 ? 1e9 / (double)interval : 0.0; }
// The cast comes before the product, so the multiplication is done in 64 bits and cannot wrap.
uint64_t Area_(const JexOperatingPoint* p) { return (uint64_t)p->width * p->height; }

// The partition sort of the framework: middle element as pivot, not stable.
template <typename Less>
void PartitionSort_(JexOperatingPoint* a, int64_t lo, int64_t hi, Less less) {
  while (lo < hi) {
    // The pivot is a copy because the swaps below may move the element it came from. Equal
    // elements stop both scans, which keeps i and j inside the range, so less has to be a strict
    // ordering.
    JexOperatingPoint pivot = a[lo + (hi - lo) / 2];
    int64_t i = lo, j = hi;
    while (i <= j) {
      while (less(a[i], pivot)) ++i;
      while (less(pivot, a[j])) --j;
      if (i <= j) {
        JexOperatingPoint t = a[i];
        a[i] = a[j];
        a[j] = t;
        ++i;
        --j;
      }
    }
    // The call recurses into the shorter part and the loop carries on with the longer one, so the
    // stack depth stays logarithmic even when the partitions are lopsided.
    if (j - lo < hi - i) {
      PartitionSort_(a, lo, j, less);
      lo = i;
    } else {
      PartitionSort_(a, i, hi, less);
      hi = j;
    }
  }
}
template <typename Less>
void Sort_(JexVector<JexOperatingPoint>* v, Less less) {
  // Signed indexes are needed because j can step to one below lo, which is -1 at the start of the
  // array.
  int64_t n = (int64_t)JexVectorGetSize(v);
  if (n > 1) PartitionSort_(v->begin, 0, n - 1, less);
}

// Orders by ascending pixel rate, then by lower frame rate, then by smaller area. The area step
// matters for points with a nonpositive interval, whose pixel rates are all 0.
bool ByPixelRate_(const JexOperatingPoint& a, const JexOperatingPoint& b) {
  double pa = PixelRate_(&a), pb = PixelRate_(&b);
  if (pa != pb) return pa < pb;
  if (a.frameInterval != b.frameInterval) return a.frameInterval > b.frameInterval;
  return Area_(&a) < Area_(&b);
}

bool Append_(JexVector<JexOperatingPoint>* v, uint32_t w, uint32_t h, int64_t interval,
             float score) {
  JexOperatingPoint p = {w, h, interval, score};
  return PointVec::PushBack(v, &p);
}

// The result may point into storage, so the caller keeps storage alive for as long as it uses the
// returned pointer.
const JexResourceManagerParameters* Defaults_(const JexResourceManagerParameters* p,
                                              JexResourceManagerParameters* storage) {
  if (p != nullptr) return p;
  return JexResourceManagerParametersInitDefault(storage);
}

// Tells whether the source carries a constraint that should send it through the formula instead of
// the standard list. MaxSpatialLayers is not among the tested bits, so a source with that bit
// alone still gets the standard list.
bool HasAny_(const JexVideoSourceConstraints* s) {
  static const uint32_t kBits[] = {
      JEX_VIDEOSOURCECONSTRAINTS_TemporalSpatialTradeoff, JEX_VIDEOSOURCECONSTRAINTS_FrameAspect,
      JEX_VIDEOSOURCECONSTRAINTS_MinWidth,  JEX_VIDEOSOURCECONSTRAINTS_MaxWidth,
      JEX_VIDEOSOURCECONSTRAINTS_MinHeight, JEX_VIDEOSOURCECONSTRAINTS_MaxHeight,
      JEX_VIDEOSOURCECONSTRAINTS_MinFrameInterval, JEX_VIDEOSOURCECONSTRAINTS_MaxFrameInterval,
      JEX_VIDEOSOURCECONSTRAINTS_MinPixelRate, JEX_VIDEOSOURCECONSTRAINTS_MaxPixelRate,
      JEX_VIDEOSOURCECONSTRAINTS_OperatingMode, JEX_VIDEOSOURCECONSTRAINTS_FramerateQualityTradeoff,
      JEX_VIDEOSOURCECONSTRAINTS_ResolutionQualityTradeoff};
  for (uint32_t b : kBits)
    if (JexVideoSourceConstraintsHas(s, b)) return true;
  return false;
}

// Percentage of CPU meant for encoding, 45 when not given. Its presence bit, CpuDistributions,
// differs by one letter from the CpuDistribution bit that Cpu_ tests, and the two are independent.
uint32_t EncodeCpu_(const JexResourceManagerConstraints* k) {
  return JexResourceManagerConstraintsHas(k, JEX_RESOURCEMANAGERCONSTRAINTS_CpuDistributions)
             ? k->encodeCpuDistribution
             : 45;
}
double Cpu_(const JexResourceManagerConstraints* k) {
  return JexResourceManagerConstraintsHas(k, JEX_RESOURCEMANAGERCONSTRAINTS_CpuDistribution)
             ? (double)k->cpuDistribution
             : 100.0;
}

// An explicit rate wins over the calculation. Otherwise the score is scaled in integers and both
// percentages are applied: with a score of 100, a factor of 1/1, 45 percent for encoding and 50
// percent CPU, q is 297000 and the result is 22.5 * 297000 / 100 = 66825.
uint64_t EncodePixelRate_(const JexResourceManagerConstraints* k,
                          const JexResourceManagerParameters* p) {
  if (JexResourceManagerConstraintsHas(k, JEX_RESOURCEMANAGERCONSTRAINTS_EncodePixelRate))
    return k->encodePixelRate;
  uint64_t score = CpuScore(k);
  uint64_t n = p->cpuFactors.pixelRateNumerator;
  uint64_t d = p->cpuFactors.pixelRateDenominator != 0 ? p->cpuFactors.pixelRateDenominator : 1;
  uint64_t q = (score * 2970 * n) / d;
  double rate = ((double)EncodeCpu_(k) * Cpu_(k) / 100.0) * (double)q / 100.0;
  // A negative double must not be converted to an unsigned type, so anything not above zero
  // becomes 0.
  return rate > 0 ? (uint64_t)rate : 0;
}

}  // namespace

// Appends a grid of heights and frame rates for the aspect ratio a:b. Parameters that would divide
// by zero or give an inverted height range leave the list as it was and still count as success;
// false means that an append failed.
bool JexResourceManagerBuildStandardOperatingPoints(JexVector<JexOperatingPoint>* list,
                                                    const JexResourceManagerParameters* p,
                                                    uint32_t a, uint32_t b) {
  if (p->heightStep == 0 || p->maxHeight < p->minHeight || b == 0 || p->minFrameRate == 0)
    return true;
  // Both ends count: 180 to 720 in steps of 180 gives 540 / 180 + 1 = 4 heights.
  uint32_t heights = (p->maxHeight - p->minHeight) / p->heightStep + 1;
  uint32_t rates = p->maxFrameRate / p->minFrameRate;
  for (uint32_t k = 0; k < heights; ++k) {
    uint32_t h = p->minHeight + k * p->heightStep;
    // The 16:9 grid jumps from 1080 to 2160 and leaves out the heights between them; other ratios
    // keep theirs.
    if (a == 16 && b == 9 && h > 1080 && h < 2160) continue;
    uint32_t w = a * h / b;
    for (uint32_t i = 0; i < rates; ++i) {
      // Frame rates are whole fractions of the maximum. With a maximum of 30, a minimum of 5 and a
      // first divisor of 1, six divisors give 30, 15, 10, 7, 6 and 5. A divisor larger than the
      // maximum gives rate 0 and is skipped, which also protects the division for the interval.
      uint32_t divisor = i + p->frameRateDivisorStart;
      uint32_t rate = divisor != 0 ? p->maxFrameRate / divisor : 0;
      if (rate == 0) continue;
      if (!Append_(list, w, h, 1000000000LL / rate, (float)heights)) return false;
    }
  }
  return true;
}

// Samples each frame interval range at regular frame rate steps and appends the points to out.
// Both ends of a range keep their exact interval, and a range with equal ends gives one point.
bool JexVideoSourceCapabilitiesExpand(JexVector<JexOperatingPoint>* out,
                                      const JexVector<JexVideoSourceCapability>* caps,
                                      uint32_t numerator, uint32_t denominator) {
  int64_t step = denominator != 0 ? (int64_t)numerator * 100 / denominator : 100;
  // The step is in hundredths of a frame per second and has to be positive, or the sampling loop
  // would not advance. A ratio that rounds to zero falls back to 100, one frame per second.
  if (step <= 0) step = 100;
  for (const JexVideoSourceCapability* c = caps->begin; c != caps->end; ++c) {
    for (const JexFrameIntervalRange* r = c->frameIntervalRanges.begin;
         r != c->frameIntervalRanges.end; ++r) {
      if (r->first <= 0 || r->last <= 0) continue;
      // The rate is cut to whole frames before scaling, so 33366666 ns counts as 2900, not 2997.
      int64_t f = (1000000000LL / r->first) * 100;
      int64_t l = (1000000000LL / r->last) * 100;
      Append_(out, c->width, c->height, r->first, 0);
      if (r->first == r->last) continue;
      // For a range from 200000000 to 33333333 ns and a step of 500, f starts at 500 and l is
      // 3000. The loop adds 1000, 1500, 2000 and 2500, that is 10, 15, 20 and 25 frames per
      // second, and stops before repeating the last end.
      for (f += step; f < l; f += step) Append_(out, c->width, c->height, 100000000000LL / f, 0);
      Append_(out, c->width, c->height, r->last, 0);
    }
  }
  return true;
}

// Builds a grid like the standard one, but with limits taken from the source where present and
// from the parameters elsewhere. Contradictory limits are relaxed, not rejected. The order
// matters: heights are settled first, because widths and then pixel rates fall back on values
// settled before them. Returns false when no point was added.
bool FormulateVideoCapabilitiesFromConstraints(const JexVideoSourceConstraints* c,
                                               const JexResourceManagerParameters* p,
                                               JexVector<JexOperatingPoint>* out) {
  bool aspect = JexVideoSourceConstraintsHas(c, JEX_VIDEOSOURCECONSTRAINTS_FrameAspect);
  uint32_t aw = aspect ? c->frameAspectWidth : p->aspectWidth;
  uint32_t ah = aspect ? c->frameAspectHeight : p->aspectHeight;
  if (ah == 0) ah = 1;
  uint32_t maxH = p->maxHeight, minH = p->minHeight;
  if (JexVideoSourceConstraintsHasMaxHeight(c)) {
    maxH = c->maxHeight;
    JEX_LOG_DEBUG(RM_LOG, "Apply constraints: MaxHeight:%d ", (int)maxH);
  }
  if (JexVideoSourceConstraintsHasMinHeight(c)) {
    minH = c->minHeight;
    JEX_LOG_DEBUG(RM_LOG, "Apply constraints: MinHeight:%d ", (int)minH);
  }
  // A maximum below the parameter minimum is the first to give way; if the pair still conflicts,
  // the minimum does. With parameters of 180 to 1080, a request for maximum 360 and minimum 720
  // becomes 180 to 360, while maximum 100 and minimum 240 becomes 240 to 1080.
  if (maxH < minH) {
    if (maxH < p->minHeight) {
      maxH = p->maxHeight;
      JEX_LOG_DEBUG(RM_LOG, "Unable to apply constraints: using MaxHeight:%d ", (int)maxH);
    }
    if (maxH < minH) {
      minH = p->minHeight;
      JEX_LOG_DEBUG(RM_LOG, "Unable to apply constraints: using MinHeight:%d ", (int)minH);
    }
  }
  uint32_t maxW = p->maxHeight * 8, minW = p->minHeight / 4;
  if (JexVideoSourceConstraintsHasMaxWidth(c)) {
    maxW = c->maxWidth;
    JEX_LOG_DEBUG(RM_LOG, "Apply constraints: MaxWidth:%d ", (int)maxW);
  }
  if (JexVideoSourceConstraintsHasMinWidth(c)) {
    minW = c->minWidth;
    JEX_LOG_DEBUG(RM_LOG, "Apply constraints: MinWidth:%d ", (int)minW);
  }
  // Both width limits are dropped together and replaced by wide bounds around the settled heights:
  // 180 to 360 gives widths from 45 to 2880.
  if (maxW < minW) {
    minW = minH / 4;
    maxW = maxH * 8;
    JEX_LOG_DEBUG(RM_LOG, "Unable to apply constraints: using MinWidth:%d, MaxWidth:%d ",
                  (int)minW, (int)maxW);
  }
  uint32_t maxRate = p->maxFrameRate, minRate = p->minFrameRate;
  // Intervals and rates run in opposite directions, so the shortest interval sets the highest
  // rate: 33333333 ns gives 30. Nonpositive intervals are ignored, which avoids dividing by zero.
  if (JexVideoSourceConstraintsHasMinFrameInterval(c) && c->minFrameInterval > 0) {
    maxRate = (uint32_t)(1000000000LL / c->minFrameInterval);
    JEX_LOG_DEBUG(RM_LOG, "Apply constraints: MaxFrameRate:%d ", (int)maxRate);
  }
  if (JexVideoSourceConstraintsHasMaxFrameInterval(c) && c->maxFrameInterval > 0) {
    minRate = (uint32_t)(1000000000LL / c->maxFrameInterval);
    JEX_LOG_DEBUG(RM_LOG, "Apply constraints: MinFrameRate:%d ", (int)minRate);
  }
  if (maxRate < minRate) {
    maxRate = p->maxFrameRate;
    minRate = p->minFrameRate;
    JEX_LOG_DEBUG(RM_LOG,
                  "Unable to apply constraints: using MinFrameInterval:%d, MaxFrameInterval:%d ",
                  (int)minRate, (int)maxRate);
  }
  // A maximum interval longer than one second rounds to rate 0, which would break the division in
  // the loop bound below.
  if (minRate == 0) minRate = 1;
  uint64_t maxPR = (uint64_t)(p->maxHeight * 8) * p->maxHeight * p->maxFrameRate;
  uint64_t minPR = (uint64_t)p->minFrameRate * p->minHeight * (p->minHeight / 4);
  if (JexVideoSourceConstraintsHasMaxPixelRate(c)) {
    maxPR = c->maxPixelRate;
    JEX_LOG_DEBUG(RM_LOG, "Apply constraints: MaxPixelRate:%llu ", (unsigned long long)maxPR);
  }
  if (JexVideoSourceConstraintsHasMinPixelRate(c)) {
    minPR = c->minPixelRate;
    JEX_LOG_DEBUG(RM_LOG, "Apply constraints: MinPixelRate:%llu ", (unsigned long long)minPR);
  }
  // When the pixel rate limits conflict, they are rebuilt from the corners of the settled ranges,
  // so they no longer exclude a point that meets the other limits.
  if (maxPR < minPR) {
    minPR = (uint64_t)minRate * minH * minW;
    maxPR = (uint64_t)maxRate * maxH * maxW;
    JEX_LOG_DEBUG(RM_LOG,
                  "Unable to apply constraints: using MinPixelRate:%llu, MaxPixelRate:%llu ",
                  (unsigned long long)minPR, (unsigned long long)maxPR);
  }
  // These constraints are logged and do not narrow the grid. HasAny_ does count them, so a source
  // with just one of them comes through here with the parameter limits.
  static const struct {
    uint32_t bit;
    const char* name;
  } kUnapplied[] = {
      {JEX_VIDEOSOURCECONSTRAINTS_TemporalSpatialTradeoff, "TemporalSpatialTradeoff"},
      {JEX_VIDEOSOURCECONSTRAINTS_OperatingMode, "OperatingMode"},
      {JEX_VIDEOSOURCECONSTRAINTS_FramerateQualityTradeoff, "FramerateQualityTradeoff"},
      {JEX_VIDEOSOURCECONSTRAINTS_ResolutionQualityTradeoff, "ResolutionQualityTradeoff"},
  };
  for (const auto& u : kUnapplied)
    if (JexVideoSourceConstraintsHas(c, u.bit))
      JEX_LOG_DEBUG(RM_LOG, "Unable to apply constraints: feature not supported yet (%s)", u.name);
  // The heights can still be inverted if the parameters themselves are, and the unsigned
  // subtraction below would then wrap to a huge count.
  if (p->heightStep == 0 || maxH < minH) return false;
  bool produced = false;
  uint32_t heights = (maxH - minH) / p->heightStep + 1;
  for (uint32_t k = 0; k < heights; ++k) {
    uint32_t h = minH + k * p->heightStep;
    if (aw == 16 && ah == 9 && h > 1080 && h < 2160) continue;
    uint32_t w = aw * h / ah;
    if (w < minW || w > maxW || h < minH || h > maxH) continue;
    for (uint32_t i = 0; i < maxRate / minRate; ++i) {
      uint32_t divisor = i + p->frameRateDivisorStart;
      uint32_t rate = divisor != 0 ? maxRate / divisor : 0;
      if (rate == 0) continue;
      uint64_t pr = (uint64_t)h * w * rate;
      // The limits are inclusive, so a point exactly on the minimum or maximum pixel rate stays.
      if (pr < minPR || pr > maxPR) continue;
      if (Append_(out, w, h, 1000000000LL / rate, (float)minH)) produced = true;
    }
  }
  return produced;
}

// Drops the candidates outside the constraints, ranks the rest twice, by area and by frame rate,
// blends the two ranks, and keeps a best-first list whose pixel rates strictly fall. The new list
// replaces what out held.
bool JexVideoSourceConstraintsGenerateCapabilityOperatingPointList(
    JexVector<JexOperatingPoint>* out, const JexVideoSourceConstraints* c,
    const JexVector<JexOperatingPoint>* candidates, JexAllocator* allocator) {
  JexVector<JexOperatingPoint> kept, a, b, result;
  Init(&kept, allocator);
  Init(&a, allocator);
  Init(&b, allocator);
  Init(&result, allocator);
  for (const JexOperatingPoint* p = candidates->begin; p != candidates->end; ++p) {
    double fps = Fps_(p->frameInterval);
    // Cutting the fraction makes the limit tests work on whole pixel rates: 1280x720 at 33333333
    // ns counts as 27648000 and passes a maximum of exactly that value.
    uint64_t pr = (uint64_t)PixelRate_(p);
    bool ok = true;
    int w = (int)p->width, h = (int)p->height;
// A failed test clears ok without leaving the loop body, so the log names each limit that a point
// breaks. The message literal has to come first in the variadic part, since it is joined to the
// format string.
#define EXCLUDE_(cond, ...)                                                              \
  if (cond) {                                                                            \
    JEX_LOG_DEBUG(RM_LOG, "Capability operating point excluded: %dx%d@%.2f, " __VA_ARGS__); \
    ok = false;                                                                          \
  }
    EXCLUDE_(JexVideoSourceConstraintsHasMaxWidth(c) && c->maxWidth < p->width,
             "width above max width of %d", w, h, fps, (int)c->maxWidth)
    EXCLUDE_(JexVideoSourceConstraintsHasMinWidth(c) && p->width < c->minWidth,
             "width below min width of %d", w, h, fps, (int)c->minWidth)
    EXCLUDE_(JexVideoSourceConstraintsHasMaxHeight(c) && c->maxHeight < p->height,
             "height above max height of %d", w, h, fps, (int)c->maxHeight)
    EXCLUDE_(JexVideoSourceConstraintsHasMinHeight(c) && p->height < c->minHeight,
             "height below min height of %d", w, h, fps, (int)c->minHeight)
    EXCLUDE_(JexVideoSourceConstraintsHasMinFrameInterval(c) &&
                 p->frameInterval < c->minFrameInterval,
             "frame rate above max frame rate of %d", w, h, fps,
             (int)(c->minFrameInterval > 0 ? 1000000000LL / c->minFrameInterval : 0))
    EXCLUDE_(JexVideoSourceConstraintsHasMaxFrameInterval(c) &&
                 p->frameInterval > c->maxFrameInterval,
             "frame rate below min frame rate of %d", w, h, fps,
             (int)(c->maxFrameInterval > 0 ? 1000000000LL / c->maxFrameInterval : 0))
    EXCLUDE_(JexVideoSourceConstraintsHasMinPixelRate(c) && pr < c->minPixelRate,
             "pixel rate %llu < min pixel rate: %llu", w, h, fps, (unsigned long long)pr,
             (unsigned long long)c->minPixelRate)
    EXCLUDE_(JexVideoSourceConstraintsHasMaxPixelRate(c) && pr > c->maxPixelRate,
             "pixel rate %llu > max pixel rate: %llu", w, h, fps, (unsigned long long)pr,
             (unsigned long long)c->maxPixelRate)
#undef EXCLUDE_
    if (!ok) continue;
    JEX_LOG_DEBUG(RM_LOG, "Capability operating point allowed: %dx%d@%.2f", w, h, fps);
    PointVec::PushBack(&kept, p);
  }
  JexSizeT n = JexVectorGetSize(&kept);
  bool ok = PointVec::InsertRange(&a, nullptr, kept.begin, kept.end) &&
            PointVec::InsertRange(&b, nullptr, kept.begin, kept.end);
  if (ok && n > 0) {
    // List a ranks by area with frame rate as tie-break, and list b the other way round. Both put
    // the weakest point first.
    Sort_(&a, [](const JexOperatingPoint& x, const JexOperatingPoint& y) {
      if (Area_(&x) != Area_(&y)) return Area_(&x) < Area_(&y);
      return x.frameInterval > y.frameInterval;
    });
    Sort_(&b, [](const JexOperatingPoint& x, const JexOperatingPoint& y) {
      if (x.frameInterval != y.frameInterval) return x.frameInterval > y.frameInterval;
      return Area_(&x) < Area_(&y);
    });
    for (JexSizeT i = 0; i < n; ++i) {
      // The weakest point gets the highest score: three points receive 6, 4 and 2, so lower is
      // better from here on.
      a.begin[i].score = (float)(2 * (n - i));
      b.begin[i].score = (float)(2 * (n - i));
    }
    // The three lists go back to one common order so that index i stands for the same point in the
    // blend below. Scores are not part of this comparison.
    Sort_(&a, ByPixelRate_);
    Sort_(&b, ByPixelRate_);
    Sort_(&kept, ByPixelRate_);
    uint32_t t = JexVideoSourceConstraintsHas(c, JEX_VIDEOSOURCECONSTRAINTS_TemporalSpatialTradeoff)
                     ? c->temporalSpatialTradeoff
                     : 1;
    // The tradeoff runs from 0, pure frame rate rank, to 31, pure area rank; the default of 1
    // leans strongly to frame rate. For 1280x720 at 30 and 640x360 at 60, the default gives scores
    // of about 3.94 and 2.06, so the smaller, faster one leads.
    float u = (float)t / 31.0f;
    for (JexSizeT i = 0; i < n; ++i)
      kept.begin[i].score = (1.0f - u) * b.begin[i].score + u * a.begin[i].score;
    Sort_(&kept, [](const JexOperatingPoint& x, const JexOperatingPoint& y) {
      return x.score < y.score;
    });
    for (JexSizeT i = 0; i < n; ++i) {
      const JexOperatingPoint* p = kept.begin + i;
      // A point follows a better one just when it costs fewer pixels per second, so moving down
      // the list lowers the load. In the example above, 640x360 at 60 comes first with 13824000,
      // and 1280x720 at 30 with 27648000 is dropped.
      if (JexVectorIsEmpty(&result) || PixelRate_(p) < PixelRate_(result.end - 1))
        PointVec::PushBack(&result, p);
    }
  }
  JEX_LOG_DEBUG(RM_LOG, "Final ordered operating point list determined");
  // The swap comes after the last read of c, which lets the caller pass a list that belongs to c
  // itself. The previous contents of out are then released through result.
  PointVec::Swap(out, &result);
  int rank = 1;
  for (const JexOperatingPoint* p = out->begin; p != out->end; ++p, ++rank)
    JEX_LOG_DEBUG(RM_LOG, "Rank: %2d.) %8d, %dx%d@%.2f", rank, (int)PixelRate_(p), (int)p->width,
                  (int)p->height, Fps_(p->frameInterval));
  PointVec::Destruct(&result);
  PointVec::Destruct(&kept);
  PointVec::Destruct(&a);
  PointVec::Destruct(&b);
  return true;
}

// Appends one configuration to out for each source that can be served. A source that fails makes
// the result false but does not stop the others, so out may hold fewer entries than there are
// sources. Having no sources counts as success.
bool JexResourceManagerProcessVideoSourceConstraintsIdealExt(
    const JexResourceManagerConstraints* k, const JexResourceManagerParameters* p0,
    uint64_t rate, JexVector<JexVideoSourceConfig>* out, bool useOrderedList) {
  JexResourceManagerParameters defaults;
  const JexResourceManagerParameters* p = Defaults_(p0, &defaults);
  if (JexVectorIsEmpty(&k->sourceConstraints)) return true;
  uint64_t sum = 0;
  for (const JexVideoSourceConstraints* s = k->sourceConstraints.begin;
       s != k->sourceConstraints.end; ++s) {
    uint32_t pref = JexVideoSourceConstraintsGetPreference(s);
    // A preference outside 1 to 10 weighs 5 in the total.
    sum += (pref < 1 || pref > 10) ? 5 : pref;
  }
  bool result = true;
  uint64_t score = CpuScore(k);
  uint32_t e = EncodeCpu_(k);
  uint32_t cores = LogicalCores(k->processor);
  const uint32_t usableCores = JexProcessorGetUsableCores(k->processor);
  for (const JexVideoSourceConstraints* s = k->sourceConstraints.begin;
       s != k->sourceConstraints.end; ++s) {
    JexVector<JexOperatingPoint> cand;
    Init(&cand, k->allocator);
    if (JexVideoSourceConstraintsHas(s, JEX_VIDEOSOURCECONSTRAINTS_Capabilities)) {
      // The stored list supplies a single candidate, the lowest score, with the first one winning
      // a tie. If that point does not fit the budget, the source gets no configuration. An empty
      // stored list falls through to expanding the capabilities.
      if (useOrderedList && !JexVectorIsEmpty(&s->operatingPoints)) {
        const JexOperatingPoint* best = s->operatingPoints.begin;
        for (const JexOperatingPoint* q = s->operatingPoints.begin; q != s->operatingPoints.end;
             ++q)
          if (q->score < best->score) best = q;
        PointVec::PushBack(&cand, best);
      } else {
        JexVideoSourceCapabilitiesExpand(&cand, &s->capabilities, p->capabilityRateNumerator,
                                         p->capabilityRateDenominator);
      }
    } else if (!HasAny_(s)) {
      JexResourceManagerBuildStandardOperatingPoints(&cand, p, 16, 9);
    } else if (!FormulateVideoCapabilitiesFromConstraints(s, p, &cand)) {
      JEX_LOG_DEBUG(RM_LOG, "Unable to apply constraints: changing to default size and 16:9 ratio ");
      PointVec::Clear(&cand);
      JexResourceManagerBuildStandardOperatingPoints(&cand, p, 16, 9);
    }
    // For a rate of 30000000 and preferences 5 and 10, the sum is 15 and the budgets are 10000000
    // and 20000000.
    uint64_t budget = sum != 0 ? rate * JexVideoSourceConstraintsGetPreference(s) / sum : 0;
    const JexOperatingPoint* chosen = nullptr;
    uint64_t chosenRate = 0;
    for (const JexOperatingPoint* q = cand.begin; q != cand.end; ++q) {
      uint64_t pr = JexOperatingPointGetPixelRate(q);
      // The rate has to be strictly below the budget, so a budget of 0 selects nothing. Among
      // equal pixel rates the first candidate stays.
      if (pr < budget && (chosen == nullptr || pr > chosenRate)) {
        chosen = q;
        chosenRate = pr;
      }
    }
    if (chosen == nullptr) {
      result = false;
      PointVec::Destruct(&cand);
      continue;
    }
    double perThread = (double)e * (double)(score * p->encodePixelRateFactor) / 100.0 / cores;
    uint32_t threads = 8;
    if (perThread > 0) {
      // The comparison with 8 is made in double, before the conversion, so a huge quotient cannot
      // overflow the integer. With 27648000 chosen and 10000000 per thread, floor(3.76) + 1 gives
      // 4 threads.
      double t = floor((double)chosenRate / perThread + 1.0) + 1.0;
      threads = t < 8.0 ? (uint32_t)t : 8;
    }
    // No more threads than the process can run at once: on a process held to
    // one core the extra ones only take turns with the first.
    if (threads > usableCores) threads = usableCores;
    // An explicit maximum of 1 gives one spatial layer; a missing or different value, even 3,
    // gives 2.
    uint32_t layers =
        JexVideoSourceConstraintsHas(s, JEX_VIDEOSOURCECONSTRAINTS_MaxSpatialLayers) &&
                s->maxSpatialLayers == 1
            ? 1
            : 2;
    JexVideoSourceConfig cfg;
    memset((void*)&cfg, 0, sizeof cfg);
    bool ok = JexStringConstructCopy(&cfg.sourceId, &s->sourceId) != nullptr;
    if (ok && JexVideoOperatingModeConstruct(&cfg.operatingMode, 1, layers, 1, k->allocator) ==
                  nullptr) {
      // The full destructor runs on the success path alone, so the string that was already built
      // has to be released here.
      JexStringDestruct(&cfg.sourceId);
      ok = false;
    }
    if (ok) {
      // chosen points into cand, so these copies have to happen before cand is destroyed at the
      // end of the loop body.
      cfg.width = chosen->width;
      cfg.height = chosen->height;
      cfg.frameInterval = chosen->frameInterval;
      cfg.score = chosen->score;
      cfg.encoderThreads = threads;
      cfg.targetBitRatePercent = 100;
      cfg.minBitRate = -1;
      cfg.maxBitRatePercent = 0;
      cfg.active = true;
      cfg.congestionWindow = 1;
      cfg.backOffRemaining = 0;
      cfg.bitRateSharePercent = 50;
      cfg.encoderValue = s->encoderValue;
      if (!SourceConfigVec::PushBack(out, &cfg)) result = false;
      JexVideoSourceConfigDestruct(&cfg);
    } else {
      result = false;
    }
    PointVec::Destruct(&cand);
  }
  return result;
}

// Works out the total pixel rate and configures the sources without their stored ordered lists.
// The rate is reported through encodePixelRate, if given, even when a source then fails.
bool JexResourceManagerProcessConstraintsIdeal(const JexResourceManagerConstraints* k,
                                               const JexResourceManagerParameters* p0,
                                               JexVector<JexVideoSourceConfig>* out,
                                               uint64_t* encodePixelRate) {
  JexResourceManagerParameters defaults;
  const JexResourceManagerParameters* p = Defaults_(p0, &defaults);
  uint64_t rate = EncodePixelRate_(k, p);
  JEX_LOG_DEBUG(JexResourceManagerUpdatesCategory, "Encode Pixel Rate: %llu",
                (unsigned long long)rate);
  if (encodePixelRate != nullptr) *encodePixelRate = rate;
  JexVector<JexVideoSourceConfig> work;
  Init(&work, out->allocator);
  bool ok = JexResourceManagerProcessVideoSourceConstraintsIdealExt(k, p, rate, &work, false);
  // The swap happens on failure too, so out loses its old contents and receives the configurations
  // that did succeed.
  SourceConfigVec::Swap(out, &work);
  SourceConfigVec::Destruct(&work);
  return ok;
}

// Does the same work from the stored ordered lists where they exist, and does not report the pixel
// rate.
bool JexResourceManagerProcessConstraintsIdealThroughOrderedCapabilities(
    const JexResourceManagerConstraints* k, const JexResourceManagerParameters* p0,
    JexVector<JexVideoSourceConfig>* out) {
  JexResourceManagerParameters defaults;
  const JexResourceManagerParameters* p = Defaults_(p0, &defaults);
  uint64_t rate = EncodePixelRate_(k, p);
  JexVector<JexVideoSourceConfig> work;
  Init(&work, out->allocator);
  bool ok = JexResourceManagerProcessVideoSourceConstraintsIdealExt(k, p, rate, &work, true);
  SourceConfigVec::Swap(out, &work);
  SourceConfigVec::Destruct(&work);
  return ok;
}

// Wraps one source in a temporary constraint set for the default processor and copies the first
// configuration to out. If no configuration can be built, the function returns false before
// assigning out.
bool JexResourceManagerComputeIdealSourceConfig(JexVideoSourceConfig* out,
                                                const JexVideoSourceConstraints* source,
                                                const JexResourceManagerParameters* p,
                                                float cpuPercent, uint64_t* encodePixelRate,
                                                JexAllocator* allocator) {
  JexResourceManagerConstraints k;
  JexResourceManagerConstraintsConstruct(&k, allocator);
  k.processor = DefaultProcessor();
  // The share is held to 0 through 100, so 150 becomes 100 and -5 becomes 0.
  k.cpuDistribution = cpuPercent < 0 ? 0.0f : (cpuPercent > 100 ? 100.0f : cpuPercent);
  // The chain stops at the first failure, so the HasSources bit is set after the source is really
  // in the list.
  bool ok = SetBit(&k.presence, JEX_RESOURCEMANAGERCONSTRAINTS_CpuDistribution) &&
            SourceConstraintsVec::PushBack(&k.sourceConstraints, source) &&
            SetBit(&k.presence, JEX_RESOURCEMANAGERCONSTRAINTS_HasSources);
  JexVector<JexVideoSourceConfig> configs;
  Init(&configs, allocator);
  if (ok) ok = JexResourceManagerProcessConstraintsIdeal(&k, p, &configs, encodePixelRate);
  if (ok && !JexVectorIsEmpty(&configs)) ok = JexVideoSourceConfigAssign(out, configs.begin);
  else ok = false;
  SourceConfigVec::Destruct(&configs);
  JexResourceManagerConstraintsDestruct(&k);
  return ok;
}

namespace jexrm {

// Appends unfiltered candidates for a source to out: its own expanded capabilities if present,
// otherwise one of the manager's prepared lists. The hold lasts until return and so covers the
// reading of the parameters and lists.
bool CandidateList(JexResourceManager* m, const JexVideoSourceConstraints* c,
                   JexVector<JexOperatingPoint>* out) {
  Hold hold(m);
  if (JexVideoSourceConstraintsHas(c, JEX_VIDEOSOURCECONSTRAINTS_Capabilities))
    return JexVideoSourceCapabilitiesExpand(out, &c->capabilities,
                                            m->parameters.capabilityRateNumerator,
                                            m->parameters.capabilityRateDenominator);
  // The ratio is matched by its exact numbers. A request for 4:3 or 1:1 switches lists, while
  // others, including 8:6, stay with 16:9.
  const JexVector<JexOperatingPoint>* list = &m->operatingPoints16x9;
  if (JexVideoSourceConstraintsHas(c, JEX_VIDEOSOURCECONSTRAINTS_FrameAspect)) {
    if (c->frameAspectWidth == 4 && c->frameAspectHeight == 3) list = &m->operatingPoints4x3;
    if (c->frameAspectWidth == 1 && c->frameAspectHeight == 1) list = &m->operatingPoints1x1;
  }
  return PointVec::InsertRange(out, out->end, list->begin, list->end);
}

// Fills the operatingPoints of c, best first, for the ordered path to pick from. The limits in c
// are applied while the list is generated, so it has to be rebuilt when they change.
void BuildOrderedList(JexResourceManager* m, JexVideoSourceConstraints* c) {
  JexVector<JexOperatingPoint> cand;
  Init(&cand, m->allocator);
  CandidateList(m, c, &cand);
  JexVideoSourceConstraintsGenerateCapabilityOperatingPointList(&c->operatingPoints, c, &cand,
                                                                m->allocator);
  PointVec::Destruct(&cand);
}

}  // namespace jexrm

#undef RM_LOG

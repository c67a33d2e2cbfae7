// The temporal filter kernels' decisions (thresholds by block motion, the
// background bits), shared by every form: a form differs only in the plane
// step it runs, so that all forms give identical results for every
// threshold. Also the portable plane step and the bound direct-call forms.
#include "jex/video/common/jextemporalfilter.h"

#include <stdlib.h>

#include "jex/video/common/jexblockmemory.h"
#include "jex/video/common/jexblockmetric.h"
#include "jex/video/common/jexspatialfilter.h"
#include "jex/video/common/jextemporalfilter_impl.h"

namespace {

// Filters a block against the co-located reference block and decides which of its planes are
// background. Each classifying kernel compares block differences with the configured limits to
// choose thresholds or a plain copy, then runs the plane step given as its template argument,
// which writes the output and adds to a count and a sum that the verdict is drawn from. Where luma
// is range-mapped, the comparison, the filter and the output all use the mapped samples. The
// exported functions only bind a template to a plane step.
typedef JexTemporalFilterContentRecord Config_;

// Follows two links: the handle's object is a record, and that record's content points to the
// configuration. Neither pointer is tested, so the handle must be fully set up before a kernel
// runs.
const Config_* Content_(const JexTemporalFilter* h) {
  const JexTemporalFilterContent* c = &((const JexTemporalFilterRecord*)h->object)->content;
  return (const Config_*)c->object;
}

// Compares the sums of the two blocks, not sample by sample, so opposite changes cancel: half the
// samples up by 10 and half down by 10 gives 0.
uint32_t BlockDifference_(const uint8_t* a, JexSizeT aPitch, const uint8_t* b, JexSizeT bPitch,
                          uint32_t size) {
  return JexAbsDiffSum_(a, aPitch, b, bPitch, size, size);
}

// The luma the filter reads: the range-mapped copy in scratch when the
// slope's low byte is not 0, else the current block.
const uint8_t* LumaSource_(const uint8_t* curY, JexSizeT curPitch, JexSizeT* pitch, uint32_t minY,
                           uint32_t maxY, uint32_t offsetY, uint32_t slope, uint8_t* scratch) {
  // Only the low byte counts, so a slope of 256 also means no mapping.
  if ((slope & 0xFF) == 0) {
    *pitch = curPitch;
    return curY;
  }
  // The mapped block fills 256 bytes of scratch, which must stay untouched until the plane step
  // has read it.
  JexAdjustDynamicRange16x16_(curY, curPitch, scratch, 16, minY, maxY, offsetY, slope);
  *pitch = 16;
  return scratch;
}

template <JexTFilterPlaneFunc Plane>
uint8_t Full_(JEX_TFILTER_ARGS) {
  const Config_* c = Content_(config);
  JexSizeT srcPitch;
  const uint8_t* srcY =
      LumaSource_(curY, curLumaPitch, &srcPitch, minY, maxY, offsetY, base128SlopeY, scratch);
  uint32_t dY = BlockDifference_(srcY, srcPitch, refY, refLumaPitch, 16);
  *statistic = dY;
  // A difference equal to the threshold still counts as still; only a larger one selects the
  // non-background thresholds.
  bool moving = dY > c->lumaBlockThreshold;
  uint32_t n = 0, sum = 0;
  // The blend threshold and the counting threshold are separate, so a sample can be blended and
  // still count as non-background.
  Plane(srcY, srcPitch, refY, refLumaPitch, outY, outLumaPitch, 16, JEX_TFILTER_BLEND,
        moving ? c->lumaThresholdNonBackground : c->lumaThresholdBackground,
        moving ? c->backgroundDetectionThresholdNonBackground
               : c->backgroundDetectionThresholdBackground,
        &n, &sum);
  uint8_t result = 0;
  // Here sum adds up absolute sample differences, so it catches changes that cancel out in dY: 128
  // samples up by 10 and 128 down give dY 0 but sum 2560.
  if (n <= c->maxNonBackgroundPixelsAllowedForBackgroundY && sum <= c->sadAllowedForBackgroundY)
    result |= 1;
  const uint8_t* cur[2] = {curU, curV};
  const uint8_t* ref[2] = {refU, refV};
  uint8_t* out[2] = {outU, outV};
  const uint16_t limit[2] = {c->maxNonBackgroundPixelsAllowedForBackgroundCb,
                             c->maxNonBackgroundPixelsAllowedForBackgroundCr};
  for (int p = 0; p < 2; ++p) {
    // Each chroma plane is judged by its own difference, whatever luma decided.
    bool movingC =
        BlockDifference_(cur[p], curChromaPitch, ref[p], refChromaPitch, 8) > c->chromaBlockThreshold;
    // The plane step adds to these totals, so without the reset V would inherit the counts of U.
    n = 0;
    sum = 0;
    Plane(cur[p], curChromaPitch, ref[p], refChromaPitch, out[p], outChromaPitch, 8,
          JEX_TFILTER_BLEND,
          movingC ? c->chromaThresholdNonBackground : c->chromaThresholdBackground,
          movingC ? c->backgroundDetectionThresholdNonBackground
                  : c->backgroundDetectionThresholdBackground,
          &n, &sum);
    // 2 << p sets bit 1 for U and bit 2 for V. Chroma has no limit on the sum, only on the count.
    if (n <= limit[p]) result |= (uint8_t)(2 << p);
  }
  return result;
}

template <JexTFilterPlaneFunc Plane>
uint8_t Fast_(JEX_TFILTER_FAST_ARGS) {
  const Config_* c = Content_(config);
  uint32_t dY = BlockDifference_(curY, curLumaPitch, refY, refLumaPitch, 16);
  *statistic = dY;
  bool moving = dY > c->lumaBlockThreshold;
  uint32_t t = moving ? c->lumaThresholdNonBackground : c->lumaThresholdBackground;
  uint32_t n = 0, sum = 0;
  // One threshold serves both uses, so n is the number of samples left unaveraged.
  Plane(curY, curLumaPitch, refY, refLumaPitch, outY, outLumaPitch, 16, JEX_TFILTER_AVERAGE, t, t,
        &n, &sum);
  const uint8_t* cur[2] = {curU, curV};
  const uint8_t* ref[2] = {refU, refV};
  uint8_t* out[2] = {outU, outV};
  for (int p = 0; p < 2; ++p) {
    // Moving luma makes both chroma planes moving too, and then their differences are not
    // computed.
    bool movingC = moving || BlockDifference_(cur[p], curChromaPitch, ref[p], refChromaPitch, 8) >
                                 c->chromaBlockThreshold;
    uint32_t tc = movingC ? c->chromaThresholdNonBackground : c->chromaThresholdBackground;
    uint32_t unusedCount = 0, unusedSum = 0;
    Plane(cur[p], curChromaPitch, ref[p], refChromaPitch, out[p], outChromaPitch, 8,
          JEX_TFILTER_AVERAGE, tc, tc, &unusedCount, &unusedSum);
  }
  return n <= c->maxNonBackgroundPixelsAllowedForBackgroundY && sum <= c->sadAllowedForBackgroundY
             ? 1
             : 0;
}

template <JexTFilterPlaneFunc Plane>
uint8_t Detection_(JEX_TFILTER_ARGS) {
  const Config_* c = Content_(config);
  // One counting threshold is enough, because the plane step runs only on planes whose block
  // difference is already within its limit.
  const uint32_t countC = c->backgroundDetectionThresholdBackground;
  bool background = true;
  const uint8_t* cur[2] = {curU, curV};
  const uint8_t* ref[2] = {refU, refV};
  uint8_t* out[2] = {outU, outV};
  const uint16_t limit[2] = {c->maxNonBackgroundPixelsAllowedForBackgroundCb,
                             c->maxNonBackgroundPixelsAllowedForBackgroundCr};
  for (int p = 0; p < 2; ++p) {
    // Chroma is tested before luma, and the first plane that fails settles the verdict: if U
    // fails, V is only copied.
    if (background && BlockDifference_(cur[p], curChromaPitch, ref[p], refChromaPitch, 8) <=
                          c->chromaBlockThreshold) {
      uint32_t n = 0, sum = 0;
      Plane(cur[p], curChromaPitch, ref[p], refChromaPitch, out[p], outChromaPitch, 8,
            JEX_TFILTER_COPY, 0, countC, &n, &sum);
      background = n <= limit[p];
    } else {
      background = false;
      // The output must be complete whatever the verdict, so a plane that skips the counting step
      // is copied here.
      JexCopy8x8_(cur[p], curChromaPitch, out[p], outChromaPitch);
    }
  }
  JexSizeT srcPitch;
  const uint8_t* srcY =
      LumaSource_(curY, curLumaPitch, &srcPitch, minY, maxY, offsetY, base128SlopeY, scratch);
  // Tells whether the plane step has already written luma. The background flag cannot serve for
  // this, since it may turn false after that write.
  bool counted = false;
  if (background) {
    uint32_t dY = BlockDifference_(srcY, srcPitch, refY, refLumaPitch, 16);
    *statistic = dY;
    background = dY <= c->lumaBlockThreshold;
    if (background) {
      uint32_t n = 0, sum = 0;
      Plane(srcY, srcPitch, refY, refLumaPitch, outY, outLumaPitch, 16, JEX_TFILTER_COPY, 0,
            countC, &n, &sum);
      counted = true;
      background = n <= c->maxNonBackgroundPixelsAllowedForBackgroundY &&
                   sum <= c->sadAllowedForBackgroundY;
    }
  }
  if (!counted) JexCopy16x16_(srcY, srcPitch, outY, outLumaPitch);
  // On this path the statistic keeps dY, which is within the block threshold. Otherwise it is
  // overwritten with a value just above the threshold, even if dY was small and the sample count
  // was what failed.
  if (background) return 7;
  *statistic = (uint32_t)c->lumaBlockThreshold + 1;
  return 0;
}

// Uses the given threshold for every selected plane and reads no configuration. The counts are
// dropped, so the result carries no classification.
template <JexTFilterPlaneFunc Plane>
uint8_t Strong_(uint32_t threshold, JEX_TFILTER_PLANES_ARGS, uint32_t planes) {
  uint32_t unusedCount = 0, unusedSum = 0;
  if (planes & 1)
    Plane(curY, curLumaPitch, refY, refLumaPitch, outY, outLumaPitch, 16, JEX_TFILTER_REPLACE,
          threshold, threshold, &unusedCount, &unusedSum);
  if (planes & 2)
    Plane(curU, curChromaPitch, refU, refChromaPitch, outU, outChromaPitch, 8,
          JEX_TFILTER_REPLACE, threshold, threshold, &unusedCount, &unusedSum);
  if (planes & 4)
    Plane(curV, curChromaPitch, refV, refChromaPitch, outV, outChromaPitch, 8,
          JEX_TFILTER_REPLACE, threshold, threshold, &unusedCount, &unusedSum);
  return 0;
}

}  // namespace

extern "C" {

void JexTFilterPlanePortable_(const uint8_t* cur, JexSizeT curPitch, const uint8_t* ref,
                              JexSizeT refPitch, uint8_t* out, JexSizeT outPitch, uint32_t size,
                              uint32_t mode, uint32_t blendT, uint32_t countC, uint32_t* count,
                              uint32_t* sumD) {
  // Totals are gathered locally and added to the caller's values at the end, so the caller must
  // initialise them. For a 16x16 block the sum is at most 65280.
  uint32_t n = 0, sum = 0;
  for (uint32_t r = 0; r < size; ++r, cur += curPitch, ref += refPitch, out += outPitch)
    for (uint32_t x = 0; x < size; ++x) {
      int32_t s = cur[x], q = ref[x];
      uint32_t d = (uint32_t)abs(s - q);
      int32_t v = s;
      // In copy mode the sample passes through unchanged and blendT is ignored, while the counting
      // below still runs.
      if (mode != JEX_TFILTER_COPY && d <= blendT) {
        if (mode == JEX_TFILTER_BLEND) {
          // The weights add up to 16 and the 8 rounds to nearest: reference 100 and current 110
          // give 1678 >> 4 = 104.
          v = (9 * q + 7 * s + 8) >> 4;
        } else if (mode == JEX_TFILTER_AVERAGE) {
          // Halves round up: 10 and 13 give 24 >> 1 = 12.
          v = (s + q + 1) >> 1;
        } else {
          v = q;
        }
      }
      out[x] = (uint8_t)v;
      // Counts from the input difference, not from the filtered result, so blending does not hide
      // a change.
      n += d > countC;
      sum += d;
    }
  *count += n;
  *sumD += sum;
}

#define JEX_TFILTER_FORMS(suffix, plane)                                                       \
  uint8_t JexTFilterProcessYuv420Blk16x16##suffix(JEX_TFILTER_ARGS) {                          \
    return Full_<plane>(JEX_TFILTER_PASS);                                                      \
  }
// The suffix brings its own trailing underscore and is pasted onto the name, giving
// JexTFilterProcessYuv420Blk16x16Portable_ here.
JEX_TFILTER_FORMS(Portable_, JexTFilterPlanePortable_)
JEX_TFILTER_FORMS(Sse2_, JexTFilterPlaneSse2_)
JEX_TFILTER_FORMS(Sse41_, JexTFilterPlaneSse41_)
#undef JEX_TFILTER_FORMS

// The pair forms run the block forms on each block of the pair.
#define JEX_TFILTER_PAIR_FORMS(suffix)                                                          \
  uint16_t JexTFilterProcessYuv420Blk32x16##suffix(JEX_TFILTER_PAIR_ARGS) {                     \
    uint8_t scratch[256];                                                                       \
    uint16_t first = JexTFilterProcessYuv420Blk16x16##suffix(                                   \
        config, JEX_TFILTER_PLANES_PASS, &statistics[0], 0, 255, 0, 0, scratch);                \
    uint16_t second = JexTFilterProcessYuv420Blk16x16##suffix(                                  \
        config, curY + 16, curU + 8, curV + 8, curLumaPitch, curChromaPitch, refY + 16,         \
        refU + 8, refV + 8, refLumaPitch, refChromaPitch, outY + 16, outU + 8, outV + 8,        \
        outLumaPitch, outChromaPitch, &statistics[1], 0, 255, 0, 0, scratch);                   \
    return (uint16_t)(first | second << 8);                                                     \
  }
JEX_TFILTER_PAIR_FORMS(Portable_)
JEX_TFILTER_PAIR_FORMS(Sse41_)
#undef JEX_TFILTER_PAIR_FORMS

uint8_t JexTFilterProcessYuv420Blk16x16FastFilterPortable_(JEX_TFILTER_FAST_ARGS) {
  return Fast_<JexTFilterPlanePortable_>(JEX_TFILTER_FAST_PASS);
}
uint8_t JexTFilterProcessYuv420Blk16x16FastFilterSse41_(JEX_TFILTER_FAST_ARGS) {
  return Fast_<JexTFilterPlaneSse41_>(JEX_TFILTER_FAST_PASS);
}
uint8_t JexTFilterProcessYuv420Blk16x16BkgDetectionOnlyPortable_(JEX_TFILTER_ARGS) {
  return Detection_<JexTFilterPlanePortable_>(JEX_TFILTER_PASS);
}
uint8_t JexTFilterProcessYuv420Blk16x16BkgDetectionOnlySse2_(JEX_TFILTER_ARGS) {
  return Detection_<JexTFilterPlaneSse2_>(JEX_TFILTER_PASS);
}
uint8_t JexTFilterProcessYuv420Blk16x16StrongFilterPortable_(uint32_t threshold,
                                                             JEX_TFILTER_PLANES_ARGS,
                                                             uint32_t planes) {
  return Strong_<JexTFilterPlanePortable_>(threshold, JEX_TFILTER_PLANES_PASS, planes);
}
uint8_t JexTFilterProcessYuv420Blk16x16StrongFilterSse2_(uint32_t threshold,
                                                         JEX_TFILTER_PLANES_ARGS, uint32_t planes) {
  return Strong_<JexTFilterPlaneSse2_>(threshold, JEX_TFILTER_PLANES_PASS, planes);
}

// The direct-call kernels take their SSE2 forms wherever the build has SSE2.
#if defined(__SSE2__)
#define JEX_TFILTER_BOUND(name) name##Sse2_
#else
// Callers pass the name without its trailing underscore, because the pasted suffix supplies it.
#define JEX_TFILTER_BOUND(name) name##Portable_
#endif

// The form is fixed when the code is built, so no processor check happens at run time.
uint8_t JexTFilterProcessYuv420Blk16x16BkgDetectionOnly_(JEX_TFILTER_ARGS) {
  return JEX_TFILTER_BOUND(JexTFilterProcessYuv420Blk16x16BkgDetectionOnly)(JEX_TFILTER_PASS);
}
uint8_t JexTFilterProcessYuv420Blk16x16StrongFilter_(uint32_t threshold, JEX_TFILTER_PLANES_ARGS,
                                                     uint32_t planes) {
  return JEX_TFILTER_BOUND(JexTFilterProcessYuv420Blk16x16StrongFilter)(
      threshold, JEX_TFILTER_PLANES_PASS, planes);
}
}

#undef JEX_TFILTER_BOUND

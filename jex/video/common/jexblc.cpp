/*
 * Decides from luma statistics whether a picture is backlit and brightens it if so.
 * JexBlcProcessFrameInPlace finds the luma plane and passes it to JexBlcProcessPlane, which sets
 * the area bounds for the size, runs Detect_ and then compensates. Means and histogram carry over
 * from frame to frame in JexBlc, so a verdict depends on earlier frames too.
 */
#include "jex/video/common/jexblc.h"

#include <string.h>

#include "jex/video/common/jexspatialfilter.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

// Starts at zero, so an area without rows or columns adds nothing to the totals.
struct Area_ {
  int64_t sum = 0, count = 0;
};

Area_ Measure_(const uint8_t* src, JexSizeT pitch, uint64_t row, uint64_t rows, uint64_t col,
               uint64_t cols, uint32_t* histogram) {
  Area_ a;
  if (rows == 0 || cols == 0) return a;
  JexBlcDetectSection_(src + row * pitch + col, cols, rows, pitch, &a.sum, &a.count, histogram);
  return a;
}

// Rounds to nearest: sum 10 over 4 samples gives 3.
uint32_t Mean_(int64_t sum, int64_t count) {
  return count == 0 ? 0 : (uint32_t)((sum + count / 2) / count);
}

// Moves a sixteenth of the way per frame: 100 with a new mean of 200 becomes 1708 >> 4 = 106. A
// new mean from 8 below to 7 above the old value leaves it unchanged.
void Smooth_(uint32_t* m, uint32_t mean) { *m = (15u * *m + mean + 8u) >> 4; }

uint64_t MidTones_(const uint32_t* h, const JexBlc* b) {
  uint64_t sum = 0;
  // The band 70 to 160 covers bins 17 to 39, that is luma 68 to 159.
  for (uint32_t i = b->midToneLow / 4; i < b->midToneHigh / 4 && i < 64; ++i) sum += h[i];
  return sum;
}

bool Detect_(JexBlc* b, const uint8_t* src, JexSizeT pitch) {
  uint32_t left[64] = {}, centreLeft[64] = {}, centreRight[64] = {}, right[64] = {};
  const uint64_t w = b->width, h = b->height, middle = b->rowBottom - b->rowTop;
  // An odd centre width leaves its last column unmeasured: width 10 has centre columns 2 to 6, and
  // the halves cover 2 to 5.
  const uint64_t half = (b->colRight - b->colLeft) / 2;
  Area_ top = Measure_(src, pitch, 0, b->rowTop, 0, w, b->histogram);
  Area_ l = Measure_(src, pitch, b->rowTop, middle, 0, b->colLeft, left);
  Area_ cl = Measure_(src, pitch, b->rowTop, middle, b->colLeft, half, centreLeft);
  Area_ cr = Measure_(src, pitch, b->rowTop, middle, b->colLeft + half, half, centreRight);
  Area_ r = Measure_(src, pitch, b->rowTop, middle, b->colRight, w - b->colRight, right);
  b->histogramCount += (uint64_t)(top.count + l.count + cl.count + cr.count + r.count);
  Smooth_(&b->meanTop, Mean_(top.sum, top.count));
  Smooth_(&b->meanLeft, Mean_(l.sum, l.count));
  Smooth_(&b->meanCentre, Mean_(cl.sum + cr.sum, cl.count + cr.count));
  Smooth_(&b->meanRight, Mean_(r.sum, r.count));
  for (int i = 0; i < 64; ++i) {
    b->histogram[i] += left[i] + centreLeft[i] + centreRight[i] + right[i];
    b->centreHistogram[i] = centreLeft[i] + centreRight[i];
  }
  b->centreCount = (uint64_t)(cl.count + cr.count);
  Area_ bottom = Measure_(src, pitch, b->rowBottom, h - b->rowBottom, 0, w, b->histogram);
  b->histogramCount += (uint64_t)bottom.count;
  Smooth_(&b->meanBottom, Mean_(bottom.sum, bottom.count));

  uint32_t hi = b->meanLeft > b->meanRight ? b->meanLeft : b->meanRight;
  uint32_t lo = b->meanLeft < b->meanRight ? b->meanLeft : b->meanRight;
  // Brighter side and top against darker side, centre and bottom.
  int32_t d = (int32_t)((hi + b->meanTop) >> 1) - (int32_t)((lo + b->meanCentre + b->meanBottom) / 3);
  int32_t s1 = 0;
  if (d >= 21) {
    // Passes the threshold of 60 from d = 99, which scores 61; d = 98 scores exactly 60.
    s1 = (100 * d - 15000) / 130 + 100;
    if (s1 > 100) s1 = 100;
  }
  uint64_t pA = b->histogramCount == 0 ? 0 : MidTones_(b->histogram, b) * 100 / b->histogramCount;
  // Few mid-tones score high: 20 percent gives 62 and counts as backlit, 21 gives 60 and does not.
  int64_t s2 = pA < 2 ? 100 : (5000 - 100 * (int64_t)pA) / 48;
  if (s2 < 0) s2 = 0;
  uint64_t pB = b->centreCount == 0 ? 0 : MidTones_(b->centreHistogram, b) * 100 / b->centreCount;
  // The same curve for the latest centre area, with a stricter limit: 11 percent gives 81 and
  // passes, 12 gives 79.
  int64_t s3 = pB < 2 ? 100 : ((50 - (int64_t)pB) * 100) / 48;
  if (s3 < 0) s3 = 0;
  bool backlit = s1 > 60 || s2 > 60 || s3 > 80;

  if (b->histogramCount > b->histogramLimit) {
    uint64_t removed = 0;
    for (uint32_t& v : b->histogram) {
      // Subtracts what the shift really removes, so the count stays equal to the sum of the bins:
      // 5 becomes 2 and removes 3.
      removed += v - (v >> 1);
      v >>= 1;
    }
    b->histogramCount -= removed;
  }
  return backlit;
}

}  // namespace

extern "C" {

JexBlc* JexBlcConstruct(JexBlc* blc, JexAllocator* allocator) {
  (void)allocator;
  memset(blc, 0, sizeof *blc);
  blc->midToneLow = 70;
  blc->midToneHigh = 160;
  return blc;
}

void JexBlcDestruct(JexBlc* blc) { (void)blc; }

bool JexBlcProcessPlane(JexBlc* blc, const uint8_t* src, JexSizeT srcPitch, uint8_t* dst,
                        JexSizeT dstPitch, JexSizeT width, JexSizeT height) {
  if (width < 4 || height < 2 || src == nullptr) return false;
  // Only bounds and limit follow a new size; means and histogram are kept.
  if (width != blc->width || height != blc->height) {
    blc->width = width;
    blc->height = height;
    blc->histogramLimit = (uint64_t)width * height * 32;
    blc->rowTop = height / 4;
    blc->rowBottom = height / 2 + height / 4;
    blc->colLeft = width / 4;
    blc->colRight = width / 2 + width / 4;
  }
  // Measures before compensating, so in-place output never enters this frame's statistics.
  blc->detected = Detect_(blc, src, srcPitch);
  if (blc->detected) JexBlcCompensate_(src, srcPitch, dst, dstPitch, width, height);
  return blc->detected;
}

bool JexBlcProcessFrameInPlace(JexBlc* blc, JexVideoFrame* frame) {
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(frame);
  if (o->base.format != JexVideoFourcc("I420") || o->planeCount < 1 || o->planes[0].buffer == nullptr)
    return false;
  uint8_t* y = o->planes[0].buffer + o->planes[0].offset;
  return JexBlcProcessPlane(blc, y, o->planes[0].pitch, y, o->planes[0].pitch, o->width, o->height);
}
}

// Scene-change classes and bit-rate targets.
#include "jex/video/codeccommon/jexscenechange.h"

#include "jex/os/jexlog.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

// Classifies how much a frame changed from its background-block count and block differences, and
// separately computes a codec's bit-rate bound. The two functions share no state. The rate starts
// from a table at 30 frames per second, indexed by bound, class and blocks per second; it is then
// adjusted for frame rate, complexity and percentage, and raised to the floor in kMinimum. Table
// values are bits per second, the result kbit/s.
constexpr uint32_t kMinimum[2][5] = {{50000, 25000, 50000, 50000, 50000},
                                     {110000, 55000, 110000, 110000, 110000}};
// Rates at 2250, 9000, 11880, 36000, 108000 and 243000 blocks per second.
constexpr uint32_t kRates[2][5][6] = {{{50000, 100000, 200000, 320000, 1000000, 1900000},
                                       {25000, 50000, 100000, 160000, 500000, 950000},
                                       {58000, 115000, 230000, 368000, 1180000, 2280000},
                                       {50000, 100000, 200000, 320000, 1000000, 1900000},
                                       {50000, 100000, 200000, 320000, 1000000, 1900000}},
                                      {{230000, 500000, 670000, 950000, 2000000, 4000000},
                                       {230000, 400000, 500000, 650000, 1500000, 3000000},
                                       {230000, 500000, 670000, 950000, 2000000, 4000000},
                                       {230000, 500000, 670000, 950000, 2000000, 4000000},
                                       {230000, 500000, 670000, 950000, 2000000, 4000000}}};
constexpr uint32_t kBreaks[6] = {2250, 9000, 11880, 36000, 108000, 243000};

}  // namespace

uint32_t JexVideoSceneChangeDetection(uint32_t numBkgPpBlks, uint32_t numBlocks, uint32_t sadSum,
                                      uint32_t sadBlocks, bool relaxed) {
  JexLogCategory c = JexVideoCodecCommonGetLogCategory();
  // Strongest class first, since such a frame also passes the next test. It needs under 10 %
  // background and a mean difference above 8192 per block.
  if (numBkgPpBlks * 10 < numBlocks && sadSum > (sadBlocks << 13)) {
    JEX_LOG_INFO(c, "SCD - Strong Scene Change Detected numBkgPpBlks=%u/%u, sadSum=%u/%u",
                 numBkgPpBlks, numBlocks, sadSum, sadBlocks);
    return JEX_SCENECHANGE_STRONG;
  }
  // Under 20 % background with a mean difference above 2048.
  if ((numBkgPpBlks * 5 < numBlocks && sadSum > (sadBlocks << 11)) ||
      (relaxed && numBkgPpBlks * 5 < numBlocks * 4)) {
    JEX_LOG_INFO(c, "SCD - Normal Scene Change Detected numBkgPpBlks=%u/%u, sadSum=%u/%u",
                 numBkgPpBlks, numBlocks, sadSum, sadBlocks);
    return JEX_SCENECHANGE_NORMAL;
  }
  // With zero blocks the strict tests above fail and 0 == 0 holds, so an empty frame counts as the
  // same frame.
  if (numBkgPpBlks == numBlocks) {
    JEX_LOG_INFO(c, "SCD - Same Frame Scene Change Detected numBkgPpBlks=%u/%u, sadSum=%u/%u",
                 numBkgPpBlks, numBlocks, sadSum, sadBlocks);
    return JEX_SCENECHANGE_SAME_FRAME;
  }
  return JEX_SCENECHANGE_NONE;
}

uint32_t JexVideoCodecCommonCalculateBitRate(uint32_t codecClass, uint32_t bound, uint32_t width,
                                             uint32_t height, int64_t frameInterval,
                                             uint32_t complexity, uint32_t percentage) {
  if (codecClass > 4) codecClass = 4;
  if (bound > 1) bound = 1;
  const uint32_t* R = kRates[bound][codecClass];
  // 256-pixel blocks per second at 30 frames: 1280x720 gives 108000, exactly a break.
  uint32_t m = (width * height * 30) >> 8;
  uint32_t r;
  if (m <= kBreaks[0]) {
    r = R[0] - (R[0] / kBreaks[0]) * (kBreaks[0] - m);
  } else if (m > kBreaks[5]) {
    r = R[5] + (R[5] / kBreaks[5]) * (m - kBreaks[5]);
  } else {
    // Stays in range: m lies above the first break and not above the last.
    int i = 1;
    while (m > kBreaks[i]) ++i;
    // Measured down from the upper break, so breaks are exact despite the truncated slope:
    // minimum, class 0, m = 5625 gives 100000 - 7 * 3375 = 76375.
    r = R[i] - ((R[i] - R[i - 1]) / (kBreaks[i] - kBreaks[i - 1])) * (kBreaks[i] - m);
  }
  if (frameInterval <= 0) frameInterval = 33333333;
  int64_t fps = (frameInterval / 2 + 1000000000) / frameInterval;
  if (fps > 30) {
    // Equals 2r - 30r/fps: 60 frames per second gives about 1.5r, and the rate stays below 2r.
    r = 2 * r - 30 * (uint32_t)(((int64_t)r * frameInterval) / 1000000000);
  } else if (fps < 30) {
    // Takes off r * (30 - fps) / 50, so 15 frames per second costs 30 %.
    int64_t drop = (30 * (int64_t)r - ((int64_t)r * 1000000000) / frameInterval) / 50;
    r = (uint32_t)((int64_t)r - drop);
  }
  if (complexity > 2)
    r = r + (15 * r + 50) / 100;
  else if (complexity < 2)
    r = r - (13 * r + 50) / 100;
  // Applied before the floor, so a small percentage cannot push the maximum below kMinimum.
  if (percentage != 0 && bound == 1) r = (percentage * r + 50) / 100;
  uint32_t minimum = kMinimum[bound][codecClass];
  return (r > minimum ? r : minimum) / 1000;
}

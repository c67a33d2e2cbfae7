// Scene-change classification of a pre-filtered frame, and the bit-rate
// range a codec should get for a picture size, frame rate and complexity.
#ifndef JEX_VIDEO_CODECCOMMON_JEXSCENECHANGE_H
#define JEX_VIDEO_CODECCOMMON_JEXSCENECHANGE_H

#include "jex/os/jextypes.h"

#define JEX_SCENECHANGE_SAME_FRAME 0u
#define JEX_SCENECHANGE_NONE 1u
#define JEX_SCENECHANGE_NORMAL 2u
#define JEX_SCENECHANGE_STRONG 3u

// numBkgPpBlks of numBlocks blocks were background; sadSum is the sum of
// sadBlocks blocks' differences from the previous frame. relaxed also calls
// a frame with under 80 % background a normal change.
uint32_t JexVideoSceneChangeDetection(uint32_t numBkgPpBlks, uint32_t numBlocks, uint32_t sadSum,
                                      uint32_t sadBlocks, bool relaxed);

// kbit/s. codecClass 0 to 4, bound 0 minimum or 1 maximum, frameInterval in
// ns (0 reads as 30 frames per second), complexity 2 nominal, percentage
// (0: none) scales the maximum only.
uint32_t JexVideoCodecCommonCalculateBitRate(uint32_t codecClass, uint32_t bound, uint32_t width,
                                             uint32_t height, int64_t frameInterval,
                                             uint32_t complexity, uint32_t percentage);

#endif  // JEX_VIDEO_CODECCOMMON_JEXSCENECHANGE_H

// Graceful degradation: the encoder gives up frame rate and spatial layers
// step by step while its quantiser runs high, and takes them back when the
// quantiser shows room again; a long-term average of each layer's quantiser
// moves the layer's spatial pre-filter level. Adaptive frame rate switches
// between a low and a high frame rate from the pre-filter's scene
// statistics. The encoder owns both states and drives them from one thread.
#ifndef JEX_VIDEO_CODECCOMMON_JEXGRACEFULDEGRADATION_H
#define JEX_VIDEO_CODECCOMMON_JEXGRACEFULDEGRADATION_H

#include "jex/os/jextypes.h"
#include "jex/video/codeccommon/jexratecontrol.h"

#define JEX_GD_MAX_SPATIAL_LAYERS 6
#define JEX_GD_HISTORY 96

// The per-spatial-layer rate state of the encoder: the members that
// graceful degradation reads and writes.
typedef struct JexGdLayerRate {
  uint32_t spatialIndex;
  uint32_t temporalIndex;
  uint32_t frameQp;
  uint32_t maxQp;
  uint32_t minQp;
  uint32_t frameBudget[4];  // per temporal layer
  int32_t bufferLevel;
  int32_t minBufferLevel;
  uint32_t spatialFilterMode;  // a JexSpatialFilter value
  uint32_t longTermQp;         // 0 to 100000; 50000 is neutral
  uint32_t spatialFilterLevel;
  uint8_t skip;
} JexGdLayerRate;

typedef struct JexGdState {
  uint32_t spatialLayers;                          // at most JEX_GD_MAX_SPATIAL_LAYERS
  uint32_t layerState[JEX_GD_MAX_SPATIAL_LAYERS];  // 0 all, 1 without TL3, 2 without TL2 and TL3
  uint32_t layerMaxState[JEX_GD_MAX_SPATIAL_LAYERS];
  uint32_t layerNormalState[JEX_GD_MAX_SPATIAL_LAYERS];
  uint32_t temporalLevel;  // 0: no input frame dropped ... 3: the most dropped
  uint32_t lowestTemporalLevel;
  uint32_t bestTemporalLevel;
  uint32_t previousTemporalLevel;
  uint8_t layerEnable[JEX_GD_MAX_SPATIAL_LAYERS][4];
  uint8_t history[JEX_GD_HISTORY];  // 1 coded, 0 dropped
  uint32_t historyHead;
  uint32_t historyTail;
  uint8_t fixedRange;
  int32_t counter;  // hysteresis: decrease at 0 or below, increase at 6 or above
  uint32_t encoderWord;
  uint32_t dropOneLevelQp[4];
  uint32_t dropTwoLevelsQp[4];
  uint32_t qpLower[4];
  uint32_t encoderWords[2];
  uint32_t maxLongTermQp;
  uint32_t longTermWord;
  uint32_t longTermReset;
  uint32_t spatialGdQp[4];
  int64_t encoderTimes[2];
  uint8_t encoderFlag;
  uint8_t enabled;
} JexGdState;

typedef struct JexAfrState {
  uint32_t lowFps;
  uint32_t targetFps;
  uint32_t counter;
  uint32_t reserved;
  uint32_t encoderWord;
  uint32_t mode;  // 0 low frame rate, 1 high
  uint8_t switchPending;
  int64_t frameInterval;  // ns
} JexAfrState;

JexGdState* JexGdStateConstruct(JexGdState* g, uint32_t spatialLayers,
                                const uint32_t dropOneLevelQp[4], const uint32_t dropTwoLevelsQp[4],
                                const uint32_t qpLower[4]);
void JexGdStateReset(JexGdState* g);
void JexGdSetDropOneLevelQpThreshold(JexGdState* g, uint32_t temporalLayer, uint32_t value,
                                     uint32_t low, uint32_t high);
void JexGdSetDropTwoLevelsQpThreshold(JexGdState* g, uint32_t temporalLayer, uint32_t value,
                                      uint32_t low, uint32_t high);
void JexGdSetQpLowerThreshold(JexGdState* g, uint32_t temporalLayer, uint32_t value, uint32_t low,
                              uint32_t high);
void JexGdSetSpatialGdQpThresholds(JexGdState* g, const uint32_t values[4]);
void JexGdSetLowestTemporalLevel(JexGdState* g, uint32_t level);
void JexGdSetLayerNormalState(JexGdState* g, uint32_t layer, uint32_t state);
void JexGdSetLayerMaxState(JexGdState* g, uint32_t layer, uint32_t state);
void JexGdResetLayerFlags(JexGdState* g);
void JexGdResetLongTermQp(JexGdState* g);

// 0 no decision, 1 quality goes up, 2 quality goes down.
uint32_t JexGdCalculateNextLevel_(JexGdState* g, uint32_t spatialLayer, uint32_t temporalLayer,
                                  uint32_t frameQp);
void JexGdDecreaseLevel_(JexGdState* g);
void JexGdIncreaseLevel_(JexGdState* g);
void JexGdCalculateLongTermAvgQp_(JexGdState* g, JexGdLayerRate* layers, uint32_t count,
                                  bool skipUnfixed, int64_t frameInterval, bool adjustTop,
                                  bool adjustBase);

void JexGdFrameHistoryPush(JexGdState* g, bool coded);
// The flag n entries before the newest.
uint8_t JexGdGetFrameHistory(const JexGdState* g, uint32_t n);
bool JexGdHasRecentKeptFrame(const JexGdState* g);
// Frames coded in the last second.
int64_t JexGdCountKeptFrames(const JexGdState* g, int64_t frameInterval);
int64_t JexGdScaleFrameInterval(const JexGdState* g, int64_t frameInterval);
uint32_t JexGdGetFrameRateDivisor(const JexGdState* g);
void JexGdDrainSkippedLayer(JexGdState* g, JexGdLayerRate* layers, uint32_t count,
                            uint32_t spatialLayer, uint32_t temporalLayer);
// A frame of spatial layer spatialLayer and temporal layer temporalLayer
// that graceful degradation left uncoded: the bits it was planned to spend
// (its temporal layer's budget in that layer's record) are taken from every
// layer's buffer level, a share of 1/count each, each level kept at its
// floor (bufferLow, plus 1 % of it) or above. Nothing when the dropped
// layer has no rate control (a fixed quantiser keeps no buffer) or count is
// 0. Returns 0.
int32_t JexGdDropFrameRateUpdate(JexGdState* g, JexRC* layers, uint32_t count,
                                 uint32_t spatialLayer, uint32_t temporalLayer);
void JexGdDrainOnDroppedFrame(JexGdState* g, JexGdLayerRate* layers, uint32_t count,
                              const uint32_t* rates, int64_t frameInterval);

JexAfrState* JexAfrStateConstruct(JexAfrState* a, uint32_t count);
void JexAfrStateDestruct(JexAfrState* a);
bool JexAfrAcknowledge(JexAfrState* a, uint32_t ignored, uint32_t lowFps);
uint32_t JexAfrGetFps(const JexAfrState* a);
uint32_t JexAfrGetMode(const JexAfrState* a);
void JexAfrUpdateFpsMode_(JexAfrState* a, uint32_t numBkgPpBlks, uint32_t numBlocks,
                          uint32_t sadSum, uint32_t sadBlocks, int64_t frameInterval,
                          uint32_t currFps, uint32_t maxAsd);

#endif  // JEX_VIDEO_CODECCOMMON_JEXGRACEFULDEGRADATION_H

// Graceful degradation and adaptive frame rate.
#include "jex/video/codeccommon/jexgracefuldegradation.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/video/common/jexvideocommonconfigauto_gen.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

// Lowers and restores an encoder's temporal level and spatial layer states as quantisers rise and
// fall, steers spatial filter levels by a long-term average, and switches between a high and a low
// frame rate. JexGdState holds the shared state: a ring of coded and dropped frames, a counter and
// the current levels. A frame has to be pushed into the ring before JexGdCalculateNextLevel_
// judges it, since that reads the newest entry. The queries and JexGdDrainOnDroppedFrame then work
// from the current and previous temporal levels. Adaptive frame rate has its own state and takes
// two steps: JexAfrUpdateFpsMode_ requests a switch and JexAfrAcknowledge completes it.
constexpr int64_t kSecond = 1000000000;

JexLogCategory Cat_() { return JexVideoCodecCommonGetLogCategory(); }

uint32_t Clamp_(uint32_t v, uint32_t low, uint32_t high) {
  return v < low ? low : v > high ? high : v;
}

// Sets a layer's state; its enable bytes follow (layer 0 keeps all four).
void SetLayerState_(JexGdState* g, uint32_t layer, uint32_t state) {
  g->layerState[layer] = state;
  // All four go on first, so bytes cleared by an earlier, higher state come back. State 1 then
  // clears the last byte, state 2 the last two.
  memset(g->layerEnable[layer], 1, 4);
  if (layer == 0) return;
  if (state == 1) g->layerEnable[layer][3] = 0;
  if (state == 2) g->layerEnable[layer][2] = g->layerEnable[layer][3] = 0;
}

// The history byte k positions before the newest.
uint8_t R_(const JexGdState* g, uint32_t k) {
  // Adding the ring size before subtracting keeps the index from going below zero: with the tail
  // at 2, k = 5 reads the entry at size - 3.
  return g->history[(g->historyTail + JEX_GD_HISTORY - k % JEX_GD_HISTORY) % JEX_GD_HISTORY];
}

// The constructor stores the layer count as given, so loops over the per-layer arrays take this
// capped count to stay inside them.
uint32_t Layers_(const JexGdState* g) {
  return g->spatialLayers < JEX_GD_MAX_SPATIAL_LAYERS ? g->spatialLayers
                                                      : JEX_GD_MAX_SPATIAL_LAYERS;
}

// The minimum plus one percent: 5000 gives 5050.
int32_t Floor_(const JexGdLayerRate* l) { return l->minBufferLevel + l->minBufferLevel / 100; }
int32_t Floor_(const JexRC* rc) { return rc->bufferLow + rc->bufferLow / 100; }
// These overloads let one drain template serve both layer types.
int32_t& Level_(JexGdLayerRate* l) { return l->bufferLevel; }
int32_t& Level_(JexRC* rc) { return rc->bufferLevel; }

// The dropped frame's budget, shared over every layer's buffer level.
template <typename Layer>
void DrainDroppedFrame_(Layer* layers, uint32_t count, int64_t budget, int32_t floor) {
  // Every layer pays an equal share: a budget of 3000 over three layers costs each 1000. count
  // must not be zero, which both callers check.
  const int64_t d = budget / count;
  for (uint32_t i = 0; i < count; ++i) {
    // Computed in 64 bits, so a large share cannot overflow before the floor is applied. A level
    // of 5500 less 1000 with floor 5050 ends at 5050.
    const int64_t level = (int64_t)Level_(&layers[i]) - d;
    Level_(&layers[i]) = (int32_t)(level > floor ? level : floor);
  }
}

}  // namespace

JexGdState* JexGdStateConstruct(JexGdState* g, uint32_t spatialLayers,
                                const uint32_t dropOneLevelQp[4], const uint32_t dropTwoLevelsQp[4],
                                const uint32_t qpLower[4]) {
  // Leaves the levels, layer states and ring positions at zero; only the nonzero defaults follow.
  memset(g, 0, sizeof(*g));
  g->spatialLayers = spatialLayers;
  for (uint32_t i = 0; i < JEX_GD_MAX_SPATIAL_LAYERS; ++i) g->layerMaxState[i] = 1;
  memset(g->layerEnable, 1, sizeof(g->layerEnable));
  // Positions not yet written read as coded frames, so a new state reports no drops.
  memset(g->history, 1, sizeof(g->history));
  g->lowestTemporalLevel = 3;
  // Midway between the two limits of JexGdCalculateNextLevel_, 0 for a decrease and 6 for an
  // increase.
  g->counter = 3;
  g->encoderWord = 4;
  memcpy(g->dropOneLevelQp, dropOneLevelQp, sizeof(g->dropOneLevelQp));
  memcpy(g->dropTwoLevelsQp, dropTwoLevelsQp, sizeof(g->dropTwoLevelsQp));
  memcpy(g->qpLower, qpLower, sizeof(g->qpLower));
  // The middle of the 0 to 100000 scale used for long-term averages.
  g->maxLongTermQp = 50000;
  static const uint32_t kSpatial[4] = {5, 8, 14, 17};
  JexGdSetSpatialGdQpThresholds(g, kSpatial);
  g->encoderFlag = 1;
  return g;
}

void JexGdStateReset(JexGdState* g) {
  g->encoderTimes[0] = g->encoderTimes[1] = 0;
  g->longTermWord = 0;
}

void JexGdSetDropOneLevelQpThreshold(JexGdState* g, uint32_t t, uint32_t value, uint32_t low,
                                     uint32_t high) {
  if (t < 4) g->dropOneLevelQp[t] = Clamp_(value, low, high);
}

void JexGdSetDropTwoLevelsQpThreshold(JexGdState* g, uint32_t t, uint32_t value, uint32_t low,
                                      uint32_t high) {
  if (t < 4) g->dropTwoLevelsQp[t] = Clamp_(value, low, high);
}

void JexGdSetQpLowerThreshold(JexGdState* g, uint32_t t, uint32_t value, uint32_t low,
                              uint32_t high) {
  if (t < 4) g->qpLower[t] = Clamp_(value, low, high);
}

void JexGdSetSpatialGdQpThresholds(JexGdState* g, const uint32_t values[4]) {
  // Scales to the range of the long-term averages: 5, 8, 14 and 17 become 22727, 36363, 63636 and
  // 77272. The product is 32 bits wide, so values above 42949 would wrap.
  for (int i = 0; i < 4; ++i) g->spatialGdQp[i] = values[i] * 100000u / 22u;
}

void JexGdSetLowestTemporalLevel(JexGdState* g, uint32_t level) {
  if (level == g->lowestTemporalLevel) return;
  // A tighter limit takes effect at once, level 3 with limit 1 becoming 1; a looser one leaves the
  // current level alone.
  if (g->temporalLevel > level) g->temporalLevel = level;
  g->lowestTemporalLevel = level;
}

void JexGdSetLayerNormalState(JexGdState* g, uint32_t layer, uint32_t state) {
  // Repeating the same normal state must return early, or it would undo a degradation step in
  // force on that layer.
  if (layer >= JEX_GD_MAX_SPATIAL_LAYERS || state == g->layerNormalState[layer]) return;
  g->layerNormalState[layer] = state;
  SetLayerState_(g, layer, state);
}

void JexGdSetLayerMaxState(JexGdState* g, uint32_t layer, uint32_t state) {
  // Only the limit changes here; the layer's state follows at a later level step.
  if (layer < JEX_GD_MAX_SPATIAL_LAYERS) g->layerMaxState[layer] = state;
}

void JexGdResetLayerFlags(JexGdState* g) { memset(g->layerEnable, 1, sizeof(g->layerEnable)); }

void JexGdResetLongTermQp(JexGdState* g) {
  g->maxLongTermQp = 50000;
  g->encoderWords[0] = g->encoderWords[1] = 0;
  // The per-layer averages are not reachable here, so the flag makes the next long-term
  // calculation restart them.
  g->longTermReset = 1;
}

// Gives up quality on the top spatial layer first, then one temporal level with the layers back at
// normal. With two layers, normal 0 and maximum 1, spatial/temporal runs 0/0, 1/0, 0/1, 1/1.
void JexGdDecreaseLevel_(JexGdState* g) {
  uint32_t n = Layers_(g);
  if (n >= 2) {
    uint32_t top = n - 1;
    uint32_t state = g->layerState[top], maximum = g->layerMaxState[top];
    if (state != maximum) {
      // A state beyond a maximum lowered in the meantime is brought back to it instead of stepping
      // further.
      SetLayerState_(g, top, state > maximum ? maximum : state + 1);
      return;
    }
  }
  if (g->temporalLevel > g->lowestTemporalLevel)
    g->temporalLevel = g->lowestTemporalLevel;
  else if (g->temporalLevel < g->lowestTemporalLevel)
    ++g->temporalLevel;
  for (uint32_t i = 1; i < n; ++i) SetLayerState_(g, i, g->layerNormalState[i]);
}

// Retraces the decrease path, one step a call: the first layer away from its normal state moves
// towards it, and only when all are normal does the temporal level improve.
void JexGdIncreaseLevel_(JexGdState* g) {
  uint32_t n = Layers_(g);
  for (uint32_t i = 1; i < n; ++i) {
    uint32_t state = g->layerState[i], normal = g->layerNormalState[i];
    if (state == normal) continue;
    if (state > normal)
      SetLayerState_(g, i, state == 2 ? 1 : 0);
    else
      SetLayerState_(g, i, normal);
    return;
  }
  // Without this return the last line would push the layers to their maximum states although no
  // temporal level was gained.
  if (g->temporalLevel == g->bestTemporalLevel) return;
  if (g->temporalLevel > g->bestTemporalLevel)
    g->temporalLevel = g->temporalLevel >= 1 && g->temporalLevel <= 3 ? g->temporalLevel - 1 : 0;
  else
    g->temporalLevel = g->bestTemporalLevel;
  // The better temporal level starts with the layers at their maximum states, from which further
  // increases bring them back to normal.
  for (uint32_t i = 1; i < n; ++i) SetLayerState_(g, i, g->layerMaxState[i]);
}

// Returns 2 for a decrease step, 1 for an increase step and 0 for none. The counter gathers
// evidence over several frames, so a single high or low quantiser does not cause a step.
uint32_t JexGdCalculateNextLevel_(JexGdState* g, uint32_t spatialLayer, uint32_t t, uint32_t q) {
  // When the newest frame was dropped, neither the counter nor the previous level may change.
  if (R_(g, 0) == 0 || spatialLayer != 0 || t >= 4) return 0;
  // Taken before any step, so previous and current differ only until the next judged frame; the
  // divisor and drain functions rely on that difference.
  g->previousTemporalLevel = g->temporalLevel;
  uint32_t n = Layers_(g);
  uint32_t top = n > 0 ? n - 1 : 0;
  uint32_t topBefore = g->layerState[top], levelBefore = g->temporalLevel;
  uint32_t result = 0;
  if (q > g->dropTwoLevelsQp[t] || q > g->dropOneLevelQp[t]) {
    g->counter -= q > g->dropTwoLevelsQp[t] ? 2 : 1;
    // Frames with other t values still move the counter, but the step waits for one with t = 0.
    // Three frames over only the one-level threshold take the counter from 3 to 0.
    if (g->counter <= 0 && t == 0) {
      JexGdDecreaseLevel_(g);
      result = 2;
      g->counter = 3;
    }
  } else if (q < g->qpLower[t]) {
    g->counter += 1;
    if (g->counter >= 6 && t == 0) {
      JexGdIncreaseLevel_(g);
      result = 1;
      g->counter = 3;
    }
  } else {
    // Between the thresholds the counter keeps its value rather than returning to 3.
    return 0;
  }
  // The result reports a step even when the levels were already at their limit, so the log
  // compares the actual values.
  if (g->temporalLevel != levelBefore || g->layerState[top] != topBefore) {
    JEX_LOG_DEBUG(Cat_(), "GD - %s level = %u/%u(Spatial/Temporal)",
                  result == 2 ? "decreasing" : "increasing", g->layerState[top], g->temporalLevel);
  }
  if (g->temporalLevel == g->lowestTemporalLevel)
    JEX_LOG_DEBUG(Cat_(), "*********Dropping the max. number of frames**********");
  return result;
}

// Maps each layer's quantiser to 0 to 100000 within its own range, folds it into a running
// average, and lets that average move the spatial filter levels.
void JexGdCalculateLongTermAvgQp_(JexGdState* g, JexGdLayerRate* layers, uint32_t count,
                                  bool skipUnfixed, int64_t frameInterval, bool adjustTop,
                                  bool adjustBase) {
  if (count == 0) return;
  // About 5.4 seconds of frames.
  int64_t w = frameInterval > 0 ? (211000000000LL / frameInterval + 38) / 39 : 1;
  // w divides below. An interval of 33333333 ns gives 163 frames; one beyond 211 seconds would
  // give 0.
  if (w < 1) w = 1;
  uint32_t maxAvg = 0;
  for (uint32_t i = 0; i < count; ++i) {
    JexGdLayerRate* l = &layers[i];
    if (g->longTermReset != 0) l->longTermQp = 50000;
    int64_t e;
    if (g->fixedRange != 0) {
      e = 100000;
    } else {
      // A layer without a range would divide by zero. It keeps its average and does not count
      // towards the maximum.
      if (skipUnfixed || (int64_t)l->maxQp - (int64_t)l->minQp < 1) continue;
      // With minimum 20, maximum 40 and frame value 35 this is 75000.
      e = (int32_t)(((int64_t)l->frameQp - l->minQp) * 100000 / ((int64_t)l->maxQp - l->minQp));
    }
    // Each frame weighs 1/w: at w = 163, an average of 50000 and a new 75000 give 50153.
    l->longTermQp = (uint32_t)((e + (w - 1) * (int64_t)l->longTermQp) / w);
    JEX_LOG_DEBUG(Cat_(), "Soo_qp[%d]: min=%d, max=%d, frame=%d, longTerm=%d", (int)i,
                  (int)l->minQp, (int)l->maxQp, (int)l->frameQp, (int)l->longTermQp);
    if (l->longTermQp > maxAvg) maxAvg = l->longTermQp;
  }
  g->maxLongTermQp = maxAvg;
  // Cleared only after the loop, so that every layer sees the restart request.
  g->longTermReset = 0;
  JexGdLayerRate* top = &layers[count - 1];
  // Moves a layer's spatial filter level one step with its long-term
  // average, up to cap; the average then starts again.
  auto adjust = [&](JexGdLayerRate* l, uint32_t cap, bool base) {
    int up = 0;
    // Up at threshold 2 and down at threshold 1, by default 63636 and 36363; the gap between them
    // prevents toggling.
    if (l->longTermQp >= g->spatialGdQp[2] && l->spatialFilterLevel < cap) {
      up = 1;
      ++l->spatialFilterLevel;
    } else if (l->longTermQp <= g->spatialGdQp[1] && l->spatialFilterLevel > 0) {
      up = -1;
      --l->spatialFilterLevel;
    }
    if (up == 0) return;
    int average = (int)(l->longTermQp / 1024), level = (int)l->spatialFilterLevel;
    if (up > 0 && base)
      JEX_LOG_INFO(Cat_(),
                   "Long-term average QP = %d, increasing spatial filtering filtering level %d "
                   "for BL",
                   average, level);
    else if (up > 0)
      JEX_LOG_INFO(Cat_(),
                   "Long-term average QP = %d, increasing spatial filtering filtering level %d",
                   average, level);
    else if (base)
      JEX_LOG_INFO(Cat_(),
                   "Long-term average QP = %d, decreasing spatial filtering filtering level %d "
                   "for BL",
                   average, level);
    else
      JEX_LOG_INFO(Cat_(),
                   "Long-term average QP = %d, decreasing spatial filtering filtering level %d",
                   average, level);
    // Restarting at the middle makes the next step wait for fresh evidence; otherwise the same
    // high average would raise the level again on the next call.
    l->longTermQp = 50000;
  };
  if (adjustTop) {
    if (top->spatialFilterMode == JEX_SPATIALFILTER_Adaptive) {
      adjust(top, 4, false);
    } else {
      // Fixed modes set the level outright, so a level left over from adaptive stepping does not
      // persist.
      top->spatialFilterLevel = top->spatialFilterMode == JEX_SPATIALFILTER_None     ? 0
                                : top->spatialFilterMode == JEX_SPATIALFILTER_Level1 ? 2
                                                                                     : 3;
    }
  }
  // The top layer's mode decides for the base layer too. With a single layer both are the same,
  // and under the default thresholds a step just taken is not repeated, as its average is back at
  // 50000.
  if (adjustBase && top->spatialFilterMode >= JEX_SPATIALFILTER_Adaptive)
    adjust(&layers[0], 3, true);
}

void JexGdFrameHistoryPush(JexGdState* g, bool coded) {
  // The tail moves before the write, so it always marks the newest entry. The head is pushed ahead
  // of it, since meeting it would make a full ring look empty.
  g->historyTail = (g->historyTail + 1) % JEX_GD_HISTORY;
  if (g->historyHead == (g->historyTail + 1) % JEX_GD_HISTORY)
    g->historyHead = (g->historyHead + 1) % JEX_GD_HISTORY;
  g->history[g->historyTail] = coded ? 1 : 0;
}

uint8_t JexGdGetFrameHistory(const JexGdState* g, uint32_t n) { return R_(g, n); }

// Looks for a coded frame among as many newest entries as the temporal level, plus one when level
// 1 or 2 was just reached from the level above. At level 0 only a previous level of 1 or 2 gives a
// window.
bool JexGdHasRecentKeptFrame(const JexGdState* g) {
  uint32_t p = g->previousTemporalLevel;
  switch (g->temporalLevel) {
    case 1:
      return p == 2 ? (R_(g, 0) | R_(g, 1)) != 0 : R_(g, 0) != 0;
    case 2:
      return p == 3 ? (R_(g, 0) | R_(g, 1) | R_(g, 2)) != 0 : (R_(g, 0) | R_(g, 1)) != 0;
    case 3:
      return (R_(g, 0) | R_(g, 1) | R_(g, 2)) != 0;
    case 0:
      return p == 2 ? (R_(g, 0) | R_(g, 1)) != 0 : p == 1 ? R_(g, 0) != 0 : false;
    default:
      return false;
  }
}

int64_t JexGdCountKeptFrames(const JexGdState* g, int64_t frameInterval) {
  if (frameInterval <= 0) return 0;
  // Frames in one second, rounded: 33333333 ns gives 30, and an interval above two seconds gives
  // 0.
  int64_t f = (frameInterval / 2 + kSecond) / frameInterval;
  int64_t n = ((int64_t)g->historyTail - g->historyHead + JEX_GD_HISTORY) % JEX_GD_HISTORY;
  // Until the ring spans a full second, all frames count as kept.
  if (n < f || f == 0) return f;
  int64_t dropped = 0;
  // The window is f entries long but begins two behind the newest; 10 drops among 30 leave 20.
  for (int64_t k = 2; k <= f + 1; ++k) dropped += R_(g, (uint32_t)k) == 0;
  return f - dropped;
}

int64_t JexGdScaleFrameInterval(const JexGdState* g, int64_t frameInterval) {
  if (g->temporalLevel < 1 || g->temporalLevel > 3) return frameInterval;
  // Level 1 doubles the interval, 33333333 becoming 66666666; level 3 at 400 ms would be 1.6 s and
  // is capped at one second.
  int64_t scaled = (int64_t)(g->temporalLevel + 1) * frameInterval;
  return scaled < kSecond ? scaled : kSecond;
}

uint32_t JexGdGetFrameRateDivisor(const JexGdState* g) {
  // The lower of the two levels counts, so a move from 1 to 3 still divides by 2 until the
  // previous level catches up.
  uint32_t m = g->temporalLevel < g->previousTemporalLevel ? g->temporalLevel
                                                           : g->previousTemporalLevel;
  return m <= 3 ? m + 1 : 1;
}

void JexGdDrainSkippedLayer(JexGdState*, JexGdLayerRate* layers, uint32_t count,
                            uint32_t spatialLayer, uint32_t temporalLayer) {
  if (count == 0 || spatialLayer >= count || temporalLayer >= 4) return;
  const JexGdLayerRate* q = &layers[spatialLayer];
  if (q->skip != 0) return;
  // The budget and floor of the given spatial layer apply to all layers, not each layer's own.
  DrainDroppedFrame_(layers, count, q->frameBudget[temporalLayer], Floor_(q));
}

// Same drain for the other layer type; the result is 0 on every path.
int32_t JexGdDropFrameRateUpdate(JexGdState*, JexRC* layers, uint32_t count, uint32_t spatialLayer,
                                 uint32_t temporalLayer) {
  if (count == 0 || spatialLayer >= count || temporalLayer >= 4) return 0;
  const JexRC* q = &layers[spatialLayer];
  if (q->enabled == 0) return 0;
  DrainDroppedFrame_(layers, count, q->layerTarget[temporalLayer], Floor_(q));
  return 0;
}

void JexGdDrainOnDroppedFrame(JexGdState* g, JexGdLayerRate* layers, uint32_t count,
                              const uint32_t* rates, int64_t frameInterval) {
  // Drains only after the temporal level has risen. From a previous level of 0 that suffices; from
  // 1 the entry before the newest must also be a drop, and from 2 to 3 the two before it.
  uint32_t t = g->temporalLevel, p = g->previousTemporalLevel;
  bool drain = (t == 1 && p == 0) || (t == 2 && ((p == 1 && R_(g, 1) == 0) || p == 0)) ||
               (t == 3 && ((p == 2 && R_(g, 1) == 0 && R_(g, 2) == 0) ||
                           (p == 1 && R_(g, 1) == 0) || p == 0));
  if (!drain) return;
  for (uint32_t i = 0; i < count; ++i) {
    JexGdLayerRate* l = &layers[i];
    // The rate table holds two temporal entries per spatial layer: spatial 1, temporal 1 reads
    // entry 3.
    uint32_t index = l->spatialIndex * 2 + l->temporalIndex;
    // A rate of 500 over 33333333 ns costs 16666. Here each layer pays by its own rate and floor
    // instead of an equal share.
    int64_t spent = (int64_t)(uint32_t)(rates[index] * 1000u) * frameInterval / kSecond;
    int64_t level = (int64_t)l->bufferLevel - spent;
    int32_t floor = Floor_(l);
    l->bufferLevel = (int32_t)(level > floor ? level : floor);
  }
}

JexAfrState* JexAfrStateConstruct(JexAfrState* a, uint32_t) {
  memset(a, 0, sizeof(*a));
  a->targetFps = 60;
  a->frameInterval = 33333333;
  return a;
}

void JexAfrStateDestruct(JexAfrState*) {}

bool JexAfrAcknowledge(JexAfrState* a, uint32_t, uint32_t lowFps) {
  a->lowFps = lowFps;
  // The mode flips only here, so it changes once the requested rate is acknowledged. A call
  // without a pending request just updates the low rate.
  if (a->switchPending != 0) {
    a->switchPending = 0;
    a->mode = a->mode == 0 ? 1 : 0;
  }
  return false;
}

uint32_t JexAfrGetFps(const JexAfrState* a) { return a->targetFps; }
uint32_t JexAfrGetMode(const JexAfrState* a) { return a->mode; }

void JexAfrUpdateFpsMode_(JexAfrState* a, uint32_t numBkgPpBlks, uint32_t numBlocks,
                          uint32_t sadSum, uint32_t sadBlocks, int64_t frameInterval,
                          uint32_t currFps, uint32_t maxAsd) {
  a->frameInterval = frameInterval;
  // Used for the log alone; the decisions below compare products, which need no division.
  uint32_t averageSad = sadBlocks != 0 ? sadSum / sadBlocks : 0;
  if (a->mode == 1) {
    // Still means that all blocks are background, the average SAD is below 1024 and maxAsd is at
    // most 256. With sadBlocks at 0 the middle test fails, so the picture is not still.
    bool still = numBkgPpBlks == numBlocks && (uint64_t)sadSum < (uint64_t)sadBlocks * 1024 &&
                 maxAsd <= 256;
    if (!still) {
      a->counter = 0;
      return;
    }
    // Ten still pictures in a row are needed, as any other picture clears the counter.
    if (++a->counter < 10) return;
    a->targetFps = a->lowFps;
    a->switchPending = 1;
    a->counter = 0;
    JEX_LOG_INFO(Cat_(),
                 "AFR : Change from HFR to LFR: numBkgPpBlks=%u/%u, sadSum=%u, maxAsd=%u, "
                 "currFps=%u",
                 numBkgPpBlks, numBlocks, averageSad, maxAsd, a->targetFps);
    return;
  }
  // Of 100 blocks at most 74 may be background, and the average SAD must exceed 256.
  bool busy = (uint64_t)numBkgPpBlks * 4 < (uint64_t)numBlocks * 3 &&
              (uint64_t)sadSum > (uint64_t)sadBlocks * 256 && maxAsd != 0;
  if (!busy) {
    a->counter = 0;
    return;
  }
  // Going back up takes 30 busy pictures in a row, three times the run needed to go down.
  if (++a->counter < 30) return;
  // The division truncates: 33333333 ns gives 30, but 16666667 ns gives 59. Without an interval
  // the caller's rate is used.
  a->targetFps = frameInterval != 0 ? (uint32_t)(kSecond / frameInterval) : currFps;
  a->switchPending = 1;
  a->counter = 0;
  JEX_LOG_INFO(Cat_(),
               "AFR : Change from LFR to HFR: numBkgPpBlks=%u/%u, sadSum=%u, maxAsd=%u, "
               "currFps=%u",
               numBkgPpBlks, numBlocks, averageSad, maxAsd, a->targetFps);
}

// The constraint processing: the driver, the encode subproblem with its
// decision matrix and change operations, the encoder updates, the derived
// pixel-rate constraints, the receive usage level and the logs.
#include <math.h>

#include "jex/client/jexresourcemanager_impl.h"
#include "jex/os/jextime.h"

using namespace jexrm;

#define RM_LOG JexResourceManagerCategory
#define RM_UPDATES JexResourceManagerUpdatesCategory

namespace {

// An Empty entry closes a row with success: Operation_ turns it into nullptr and the encode pass
// then accepts the configuration as it stands, so entries behind it are not reached. A row without
// one, such as the first, can run out of entries and count as failed.
#define E_ {JEX_RESOURCEMANAGERACTION_Empty, false}
#define CU_ {JEX_RESOURCEMANAGERACTION_Complexity, true}
#define CD_ {JEX_RESOURCEMANAGERACTION_Complexity, false}
#define TU_ {JEX_RESOURCEMANAGERACTION_Threads, true}
#define TD_ {JEX_RESOURCEMANAGERACTION_Threads, false}
#define BU_ {JEX_RESOURCEMANAGERACTION_TargetBitRate, true}
#define BD_ {JEX_RESOURCEMANAGERACTION_TargetBitRate, false}
#define OU_ {JEX_RESOURCEMANAGERACTION_OperatingPoint, true}
#define OD_ {JEX_RESOURCEMANAGERACTION_OperatingPoint, false}
// The up flag of this entry and the next has no effect: ChangeActivity leaves the parameter
// unnamed, and ReduceTargetRateToMax passes its own false on.
#define AC_ {JEX_RESOURCEMANAGERACTION_Activity, false}
#define RM_ {JEX_RESOURCEMANAGERACTION_ReduceTargetRateToMax, false}

}  // namespace

// State = send bandwidth level x 9 + cycle level x 3 + min(quality, 2).
const JexResourceManagerAction JexResourceManagerDecisionMatrix[27][4] = {
    {CU_, TD_, BU_, OU_}, {CU_, TD_, BU_, OU_}, {OU_, E_, E_, E_},
    {CU_, TD_, BU_, OD_}, {CU_, TD_, BU_, E_},  {E_, E_, E_, E_},
    {OD_, E_, E_, E_},    {TU_, CD_, OD_, AC_}, {CD_, BD_, OD_, AC_},
    {CU_, TD_, OD_, AC_}, {CU_, TD_, E_, E_},   {E_, E_, E_, E_},
    {CU_, TD_, OD_, AC_}, {CU_, TD_, E_, E_},   {RM_, E_, E_, E_},
    {OD_, AC_, E_, E_},   {TU_, CD_, OD_, AC_}, {TU_, CD_, OD_, AC_},
    {CU_, TD_, OD_, AC_}, {CU_, TD_, OD_, AC_}, {BD_, OD_, AC_, E_},
    {OD_, AC_, E_, E_},   {OD_, AC_, E_, E_},   {BD_, OD_, AC_, E_},
    {OD_, AC_, E_, E_},   {OD_, AC_, E_, E_},   {BD_, OD_, AC_, E_},
};

namespace {

// Change operations call this before they write to out, so whatever an earlier entry of the same
// matrix row left there before it refused is overwritten and steps do not add up across attempts.
bool CopyOut_(const JexVideoSourceConfig* cur, JexVideoSourceConfig* out) {
  if (!JexVideoSourceConfigAssign(out, cur)) {
    JEX_LOG_ERROR(RM_LOG,
                  "Unable to assign new video source configuration to current configuration for "
                  "source %s",
                  cur->sourceId.text);
    return false;
  }
  return true;
}

// Intervals are in nanoseconds, so 33333333 gives about 30 frames per second. Zero or a negative
// interval gives 0 instead of a division by zero.
double ProcessFps_(int64_t interval) { return interval > 0 ? 1e9 / (double)interval : 0.0; }

// Maps a matrix entry to its function. The nullptr for Empty, or for a value not listed, is not an
// error: the encode pass reads it as "keep the configuration and stop here".
JexResourceManagerChangeFunc Operation_(uint8_t op) {
  switch (op) {
    case JEX_RESOURCEMANAGERACTION_Complexity: return &ChangeComplexityLevel;
    case JEX_RESOURCEMANAGERACTION_Threads: return &ChangeNumberOfThreads;
    case JEX_RESOURCEMANAGERACTION_TargetBitRate: return &ChangeTargetBitRate;
    case JEX_RESOURCEMANAGERACTION_OperatingPoint: return &ChangeOperatingPoint;
    case JEX_RESOURCEMANAGERACTION_Activity: return &ChangeActivity;
    case JEX_RESOURCEMANAGERACTION_ReduceTargetRateToMax: return &ReduceTargetRateToMax;
    default: return nullptr;
  }
}

// Decides in JexResourceManagerUpdateSourceConfiguration whether a source is notified. The score
// is not compared, so a new score alone neither replaces the stored configuration nor sends an
// update. A new field that the encoder has to hear about must be added here as well.
bool SameConfig_(const JexVideoSourceConfig* c, const JexVideoSourceConfig* n) {
  return c->width == n->width && c->height == n->height && c->frameInterval == n->frameInterval &&
         JexVideoOperatingModeEqual(&c->operatingMode, &n->operatingMode) &&
         c->encoderThreads == n->encoderThreads &&
         c->targetBitRatePercent == n->targetBitRatePercent &&
         c->maxBitRatePercent == n->maxBitRatePercent && c->minBitRate == n->minBitRate &&
         c->active == n->active && c->congestionWindow == n->congestionWindow &&
         c->backOffRemaining == n->backOffRemaining &&
         c->bitRateSharePercent == n->bitRateSharePercent;
}

// Puts the operating point p into out: its size, interval and score, and
// the encoder threads its size takes on this processor.
void SetPoint_(JexVideoSourceConfig* out, const JexOperatingPoint* p,
               const JexProcessorInfo* processor) {
  out->width = p->width;
  out->height = p->height;
  out->frameInterval = p->frameInterval;
  out->score = p->score;
  uint32_t cap = ThreadCap((uint64_t)p->width * p->height);
  uint32_t cores = JexProcessorGetUsableCores(processor);
  // Half of the smaller bound plus one, in integer arithmetic: a cap of 8 on 4 usable cores gives
  // (4 + 2) / 2 = 3 threads, and a bound of 1 gives 1. For bounds above 2 this leaves
  // ChangeNumberOfThreads room to step up.
  out->encoderThreads = ((cap < cores ? cap : cores) + 2) / 2;
}

}  // namespace

// ---------------------------------------------------------------------------
// Change operations

bool ChangeActivity(const JexVideoSourceConfig* cur, const JexResourceManagerConstraints*,
                    const JexVideoSourceStatistics*, bool, bool guard, JexVideoSourceConfig* out) {
  // The guard is set while a high cycle level is not yet confirmed; a source is not switched off
  // on such a reading. The refusal comes before out is touched.
  if (guard) return false;
  if (!CopyOut_(cur, out)) return false;
  out->score = 0;
  // The size and interval are cleared together with the flag, so the old operating point is
  // forgotten. ChangeOperatingPoint therefore has a separate branch for inactive sources, which
  // picks a point from the list instead of looking for a neighbour.
  out->width = out->height = 0;
  out->frameInterval = INT64_MAX;
  out->active = false;
  // The window doubles with each switch-off and stops at 64: 1, 2, 4 and so on, with 32 and 40
  // both giving 64. The next line lifts a window that was still 0 to 1, which also keeps the
  // modulo below from dividing by zero.
  out->congestionWindow = cur->congestionWindow * 2 < 64 ? cur->congestionWindow * 2 : 64;
  if (out->congestionWindow < 1) out->congestionWindow = 1;
  // The clock serves as a cheap spread: the wait lies between 0 and the window minus 1, counted in
  // encode passes rather than in time. A window of 1 gives a wait of 0, so the next pass may
  // already try to restart the source.
  out->backOffRemaining =
      (int32_t)((uint64_t)JexTimeGetCurrentMonotonicTime() % (uint64_t)out->congestionWindow);
  JEX_LOG_WARNING(RM_LOG, "Turning off source: %s, Congestion window: %d, BackOff Duration: %d",
                  cur->sourceId.text, out->congestionWindow, out->backOffRemaining);
  return true;
}

bool ChangeComplexityLevel(const JexVideoSourceConfig* cur, const JexResourceManagerConstraints*,
                           const JexVideoSourceStatistics*, bool up, bool,
                           JexVideoSourceConfig* out) {
  // The level is a property of the operating mode, so without a mode there is nothing to step and
  // the matrix row moves on to its next entry.
  if (JexSharedPtrIsNull(&cur->operatingMode)) {
    JEX_LOG_ERROR(RM_LOG, "Unable to get an operating mode from current configuration for source %s",
                  cur->sourceId.text);
    return false;
  }
  if (!CopyOut_(cur, out)) return false;
  int32_t level = JexVideoSourceConfigGetComplexity(cur);
  // Levels run from 0 to 2 and move by one. At either end next stays equal to level, which is
  // reported as a refusal so that the caller can try another remedy.
  int32_t next = up ? (level < 2 ? level + 1 : level) : (level > 0 ? level - 1 : level);
  if (next == level) {
    JEX_LOG_INFO(RM_LOG, "Complexity level already at boundary for source %s: %d",
                 cur->sourceId.text, level);
    return false;
  }
  if (JexVideoOperatingModeSetComplexity(&out->operatingMode, (JexVideoOperatingModeLevel)next) ==
      nullptr)
    return false;
  JEX_LOG_INFO(RM_LOG, "Changing complexity level for source %s: %d -> %d", cur->sourceId.text,
               level, next);
  return true;
}

bool ChangeNumberOfThreads(const JexVideoSourceConfig* cur, const JexResourceManagerConstraints* k,
                           const JexVideoSourceStatistics*, bool up, bool,
                           JexVideoSourceConfig* out) {
  if (!CopyOut_(cur, out)) return false;
  // The useful number of threads depends on the picture size, so the bound is worked out from the
  // current width and height on each call and not stored.
  uint32_t cap = ThreadCap((uint64_t)cur->width * cur->height);
  uint32_t t = cur->encoderThreads;
  bool stepped;
  if (up) {
    uint32_t cores = JexProcessorGetUsableCores(k != nullptr ? k->processor : nullptr);
    uint32_t limit = cap < cores ? cap : cores;
    stepped = t < limit;
    // Up stops at the smaller of the size cap and the usable cores. With a cap of 4 on 8 cores, 3
    // threads become 4, and a further call returns false. A count already above the limit is
    // written as the limit, but still reported as no step.
    out->encoderThreads = stepped ? t + 1 : limit;
  } else {
    // Stepping down ends at 2 threads; from 3 the result is 2 and true, from 2 it is 2 and false.
    stepped = t > 2;
    out->encoderThreads = stepped ? t - 1 : 2;
  }
  if (stepped)
    JEX_LOG_INFO(RM_LOG, "Changing number of threads for source %s: %d -> %d", cur->sourceId.text,
                 (int)t, (int)out->encoderThreads);
  else
    JEX_LOG_INFO(RM_LOG, "Number of threads already at boundary for source %s: %d.",
                 cur->sourceId.text, (int)t);
  return stepped;
}

bool ChangeOperatingPoint(const JexVideoSourceConfig* cur, const JexResourceManagerConstraints* k,
                          const JexVideoSourceStatistics*, bool up, bool guard,
                          JexVideoSourceConfig* out) {
  const JexVideoSourceConstraints* s = FindSourceConstraints(k, &cur->sourceId);
  if (s == nullptr) {
    JEX_LOG_WARNING(RM_LOG,
                    "No video source config for video source constraints. Unable to determine "
                    "appropriate frame rate / resolution combination");
    return false;
  }
  const JexVector<JexOperatingPoint>* list = &s->operatingPoints;
  JexSizeT n = JexVectorGetSize(list);
  // With the guard set the size and rate stay as they are, so a row can then act through
  // complexity, threads or bit rate alone. An empty list offers no point to move to, and n - 1
  // below would wrap around.
  if (guard || n == 0) return false;
  JexSizeT index;
  if (cur->active) {
    // Width, height and interval must all match for the current point to count as listed. The loop
    // does not stop at a match, so among equal points the last one is taken.
    JexSizeT k0 = 0;
    bool listed = false;
    for (JexSizeT i = 0; i < n; ++i) {
      const JexOperatingPoint* p = list->begin + i;
      if (p->width == cur->width && p->height == cur->height &&
          p->frameInterval == cur->frameInterval) {
        k0 = i;
        listed = true;
      }
    }
    if (listed) {
      // The best point has index 0, so up means a smaller index. At either end the index stays
      // where it is, and the comparison with the current point further down turns that into a
      // refusal.
      index = up ? (k0 > 0 ? k0 - 1 : 0) : (k0 + 1 < n ? k0 + 1 : n - 1);
    } else {
      // A point the list does not hold (the size the encoder reported, with
      // the interval it was given): its neighbours by pixel rate, in which
      // the list falls, so that a step down never lands on the best point.
      JexOperatingPoint here = {cur->width, cur->height, cur->frameInterval, cur->score};
      // Take a list with rates 60, 27 and 7 and a current rate of 15: up gives index 1 (27), the
      // nearest above, and down gives index 2 (7), the nearest below. Points of exactly the same
      // rate are passed over in both directions.
      uint64_t rate = JexOperatingPointGetPixelRate(&here);
      bool found = false;
      index = 0;
      for (JexSizeT i = 0; i < n; ++i) {
        uint64_t r = JexOperatingPointGetPixelRate(list->begin + i);
        if (up && r > rate) {
          index = i;  // the last one above
          found = true;
        } else if (!up && r < rate && !found) {
          index = i;  // the first one below
          found = true;
        }
      }
      // All points lie on the wrong side of the current rate or are equal to it, so there is no
      // step in the wanted direction.
      if (!found) return false;
    }
  } else {
    // A source that was off comes back at the end of the list, its lowest pixel rate, and has to
    // climb from there one step per pass.
    index = n - 1;
    if (!up) {
      // The current point, which an inactive configuration does not hold.
      return false;
    }
  }
  const JexOperatingPoint* np = list->begin + index;
  // Reached at the ends of the list. Returning false matters to both callers: the matrix row goes
  // on to its next entry, and JexResourceManagerStepUpForSendBandwidth_ clears its count of steps.
  if (np->width == cur->width && np->height == cur->height &&
      np->frameInterval == cur->frameInterval)
    return false;
  if (!CopyOut_(cur, out)) return false;
  JEX_LOG_INFO(RM_LOG, "Changing operating point for source: %s, %dx%d@%f -> %dx%d@%f",
               cur->sourceId.text, (int)cur->width, (int)cur->height,
               ProcessFps_(cur->frameInterval), (int)np->width, (int)np->height,
               ProcessFps_(np->frameInterval));
  SetPoint_(out, np, k->processor);
  // A new size starts at the middle complexity level, which leaves one step free in each direction
  // for later passes.
  if (!JexSharedPtrIsNull(&out->operatingMode))
    JexVideoOperatingModeSetComplexity(&out->operatingMode, 1);
  // This is the place where a source is switched on again after ChangeActivity. The congestion
  // window is left as it was, so a source that fails again soon waits longer.
  if (up && !cur->active) out->active = true;
  return true;
}

bool ChangeTargetBitRate(const JexVideoSourceConfig* cur, const JexResourceManagerConstraints* k,
                         const JexVideoSourceStatistics*, bool up, bool,
                         JexVideoSourceConfig* out) {
  if (!CopyOut_(cur, out)) return false;
  int32_t c = cur->targetBitRatePercent, d = cur->maxBitRatePercent, next = c;
  if (up) {
    int32_t mx = 0;
    const JexVideoSourceConstraints* s = k != nullptr ? FindSourceConstraints(k, &cur->sourceId)
                                                      : nullptr;
    if (s != nullptr && JexVideoSourceConstraintsHas(s, JEX_VIDEOSOURCECONSTRAINTS_MaxBitRatePercentage))
      mx = (int32_t)s->maxBitRatePercentage;
    // The upper bound is the constraint's percentage when it lies between 1 and 199, otherwise
    // 200, and it is not allowed below 100. The configuration's own maximum d then lowers it
    // further, even under 100. With a constraint of 150, d = 0 and c = 140 the step ends at 150
    // instead of 160; with d = 70 the bound is 70.
    int32_t f = (mx > 0 && mx < 200) ? mx : 200;
    if (f <= 100) f = 100;
    int32_t limit = (d > 0 && d < f) ? d : f;
    // Each step is 20 points and stops at the bound, never beyond it.
    if (c < limit) next = c + 20 < limit ? c + 20 : limit;
  } else {
    // The lower bound is 60, unless the maximum itself is below that, in which case it is the
    // maximum. From 75 a step gives 60 rather than 55.
    int32_t floor = (d >= 1 && d <= 59) ? d : 60;
    if (c > floor) next = c - 20 > floor ? c - 20 : floor;
  }
  // Also true when the target already lies beyond the bound for its direction: a step up does not
  // pull a target above the limit back down, it just refuses.
  if (next == c) {
    JEX_LOG_INFO(RM_LOG, "Target bitrate percentage already at boundary for source %s: %d",
                 cur->sourceId.text, c);
    return false;
  }
  out->targetBitRatePercent = next;
  JEX_LOG_INFO(RM_LOG, "Changing target bitrate percentage for source %s: %d -> %d",
               cur->sourceId.text, c, next);
  return true;
}

bool ReduceTargetRateToMax(const JexVideoSourceConfig* cur, const JexResourceManagerConstraints* k,
                           const JexVideoSourceStatistics*, bool, bool guard,
                           JexVideoSourceConfig* out) {
  // This is one ordinary step down, not a jump to the maximum, which here decides whether the step
  // is tried at all. With a target of 120 and a maximum of 80 the result is 100. Without a maximum
  // the entry refuses, and the Empty entry behind it in the matrix keeps the configuration.
  if (cur->maxBitRatePercent != 0) return ChangeTargetBitRate(cur, k, nullptr, false, guard, out);
  JEX_LOG_DEBUG(RM_LOG, "No max bitrate percentage set for source %s set.", cur->sourceId.text);
  return false;
}

// ---------------------------------------------------------------------------
// The encode subproblem

bool JexResourceManagerProcessVideoSourceConstraints(JexResourceManager* m,
                                                     const JexResourceManagerConstraints* k,
                                                     const JexResourceManagerParameters*,
                                                     JexVector<JexVideoSourceConfig>* result) {
  // Chooses one new configuration per source and appends it to result without storing anything in
  // the manager's configuration; the driver hands result to
  // JexResourceManagerUpdateSourceConfiguration for that. Step counts in the usage states are
  // changed directly, so a result that is thrown away would leave them out of step.
  Hold hold(m);
  JexVector<JexVideoSourceConfig> current;
  Init(&current, m->allocator);
  // The loop works on a copy because it writes a new maxBitRatePercent into its entries. The
  // stored configurations must keep the old value, or the later comparison would find no
  // difference and send no update.
  if (!SourceConfigVec::InsertRange(&current, nullptr, m->config.sourceConfigs.begin,
                                    m->config.sourceConfigs.end))
    return false;
  for (JexVideoSourceConfig* cur = current.begin; cur != current.end; ++cur) {
    JexVideoSourceUsageState* u = FindUsageState(m, &cur->sourceId);
    JexVideoSourceStatistics* st = FindSourceStatistics(&m->statistics, &cur->sourceId);
    if (st != nullptr && st->sampleCount > 0) {
      uint32_t fps;
      if (cur->frameInterval == 0) {
        fps = 30;
        JEX_LOG_DEBUG(RM_LOG, "FrameInterval is 0 for source %s. Setting frameRate to %d",
                      cur->sourceId.text, (int)fps);
      } else {
        // Integer division drops the fraction: an interval of 33333333 gives 30, while 33366700
        // gives 29.
        fps = (uint32_t)(1000000000LL / cur->frameInterval);
      }
      uint32_t figures[3];
      // The maximum is derived when the two bit rate trackers agree on one value; while they
      // differ, the previous percentage stays in force.
      if (NominalBitRate(m, cur->sourceId.text, cur->width, cur->height, fps,
                         JexVideoSourceConfigGetSpatialLayers(cur), figures) &&
          st->maxBitRateTracker.value == st->minBitRateTracker.value) {
        uint32_t n = figures[1];
        uint64_t b = st->maxBitRateTracker.value;
        if (n == 0) {
          cur->maxBitRatePercent = 200;
        } else {
          // The tracked rate is expressed as a percentage of one and a half times figures[1]. With
          // n = 1000000 the divisor is 1500000, so a rate of 1200000 gives 80. A rate of 600000
          // gives 40, which is outside 60 to 200 and is stored as 0, meaning no maximum.
          uint64_t denom = (uint64_t)n * 150 / 100;
          int64_t v = denom != 0 ? (int64_t)(b * 100 / denom) : 0;
          cur->maxBitRatePercent = (v >= 60 && v <= 200) ? (int32_t)v : 0;
        }
      }
    }
    if (u == nullptr) {
      JEX_LOG_WARNING(RM_LOG, "Video source usage state did not exist for source: %s!",
                      cur->sourceId.text);
      // The source is left out of result. JexResourceManagerUpdateSourceConfiguration carries over
      // sources it is not given, so this one keeps its stored configuration.
      continue;
    }
    int32_t q = u->qualityLevel < 2 ? u->qualityLevel : 2;
    // Send level 2, cycle level 1 and quality 3 give 18 + 3 + 2 = 23. A sum outside the table
    // falls back to 13, the row where all three levels are 1, which tries to raise complexity or
    // drop a thread and otherwise changes nothing.
    int32_t state = u->sendBwLevel * 9 + u->cycleLevel * 3 + q;
    if (state < 0 || state > 26) state = 13;
    // Holds back size changes and switch-offs when the load is high but unconfirmed, the link is
    // not short and quality is not at level 0. In state 7, for example, more threads and less
    // complexity are still tried, while the last two entries refuse.
    bool guard = u->sendBwLevel != 2 && u->cycleLevel == 2 && u->qualityLevel != 0 &&
                 u->cycleLevelConfirmed != 2;
    JexVideoSourceConfig out;
    if (JexVideoSourceConfigConstructCopy(&out, cur) == nullptr) continue;
    bool ok = false;
    int attempts = 0;
    if (cur->active) {
      attempts = 4;
      // The entries are tried in order and the first that succeeds ends the row, so a source gets
      // at most one remedy per pass and its order in the matrix is its priority.
      for (int i = 0; i < 4; ++i) {
        const JexResourceManagerAction& a = JexResourceManagerDecisionMatrix[state][i];
        JexResourceManagerChangeFunc f = Operation_(a.operation);
        if (f == nullptr || f(cur, k, st, a.up, guard, &out)) {
          ok = true;
          attempts = i + 1;
          // Counts the size steps taken while the send link was at level 2, so that
          // JexResourceManagerStepUpForSendBandwidth_ can take back that many and no more. A step
          // up made by the matrix pays one back.
          if (f == &ChangeOperatingPoint && !a.up && u->sendBwLevel == 2) ++u->bandwidthSteps;
          if (f == &ChangeOperatingPoint && a.up && u->bandwidthSteps > 0) --u->bandwidthSteps;
          break;
        }
      }
      // A source that stays on earns its window back slowly, by one on each fifth count. The order
      // of the conditions matters: the shared counter advances just for active sources whose
      // window is above 1.
      if (ok && out.active && out.congestionWindow > 1 && NextAdaptationCount() % 5 == 0)
        out.congestionWindow -= 1;
    } else if (cur->backOffRemaining > 0) {
      ok = JexVideoSourceConfigAssign(&out, cur);
      // The wait is counted down once per encode pass. The remaining wait is compared in
      // SameConfig_, so each count is stored and also notified as a change.
      out.backOffRemaining = cur->backOffRemaining - 1;
      JEX_LOG_DEBUG(RM_LOG,
                    "Source %s has been turned off.  Remaining Backoff: %d, congestion window "
                    "size: %d",
                    cur->sourceId.text, out.backOffRemaining, out.congestionWindow);
    } else {
      // The wait is over. The matrix is bypassed and the guard is off, so the source restarts
      // whenever its list has a point.
      ok = ChangeOperatingPoint(cur, k, st, true, false, &out);
    }
    if (ok) {
      SourceConfigVec::PushBack(result, &out);
    } else {
      // What goes on here is the working copy, which may carry a new maxBitRatePercent; even a
      // failed row can therefore lead to an update.
      SourceConfigVec::PushBack(result, cur);
      JEX_LOG_WARNING(RM_LOG,
                      "Updating video source config failed for source: %s.  Using current "
                      "configuration.",
                      cur->sourceId.text);
    }
    JEX_LOG_DEBUG(RM_LOG, "Action state transition for source %s to (%d, %d)", cur->sourceId.text,
                  state, attempts);
    JexVideoSourceConfigDestruct(&out);
  }
  SourceConfigVec::Destruct(&current);
  // The owner's callback and the sharing of bit rate between sources run after the hold is given
  // up. From here on the work is on result and no longer on the usage states.
  hold.Release();
  if (m->ownerOps != nullptr && m->ownerOps->getActiveSenderCount != nullptr) {
    for (int32_t cls = 1; cls <= 2; ++cls) {
      uint32_t n = m->ownerOps->getActiveSenderCount(m->owner, cls);
      // Sharing is needed from two active senders of a class on. It must come after the loop,
      // since it adjusts the configurations the loop has just chosen.
      if (n > 1) JexResourceManagerDistributeTargetBitrateMultipleSources(m, result, cls, n);
    }
  }
  return true;
}

// Gives back size steps that were taken for a short link, one step per source and call, outside
// the decision matrix. Returns true when a source configuration really changed.
bool JexResourceManagerStepUpForSendBandwidth_(JexResourceManager* m) {
  Hold hold(m);
  JexVector<JexVideoSourceConfig> raised;
  Init(&raised, m->allocator);
  for (const JexVideoSourceConfig* cur = m->config.sourceConfigs.begin;
       cur != m->config.sourceConfigs.end; ++cur) {
    JexVideoSourceUsageState* u = FindUsageState(m, &cur->sourceId);
    // Only the steps a short link took come back, and not while the encoder is busy.
    if (u == nullptr || !cur->active || u->sendBwLevel != 0 || u->cycleLevel == 2 ||
        u->bandwidthSteps <= 0)
      continue;
    JexVideoSourceConfig out;
    if (JexVideoSourceConfigConstructCopy(&out, cur) == nullptr) continue;
    JexVideoSourceStatistics* st = FindSourceStatistics(&m->statistics, &cur->sourceId);
    if (ChangeOperatingPoint(cur, &m->constraints, st, true, false, &out)) {
      JEX_LOG_INFO(RM_UPDATES, "Send bandwidth under-used: operating point up for source %s",
                   cur->sourceId.text);
      SourceConfigVec::PushBack(&raised, &out);
      // Paid back here because the matrix loop, which does this for its own steps up, is not
      // involved.
      --u->bandwidthSteps;
    } else {
      u->bandwidthSteps = 0;  // at the top of its list: nothing left to take back
    }
    JexVideoSourceConfigDestruct(&out);
  }
  // The hold taken at the top is still in force while the update takes its own, so holds on one
  // manager have to nest.
  bool changed = JexVectorGetSize(&raised) > 0 &&
                 JexResourceManagerUpdateSourceConfiguration(m, &raised);
  SourceConfigVec::Destruct(&raised);
  return changed;
}

// Moves an active source to a listed point when it exceeds the greatest width or height or runs
// faster than the shortest interval allows. It acts at once, without levels or matrix, and leaves
// complexity and the step count alone.
bool JexResourceManagerFitSourceToConstraints_(JexResourceManager* m, const JexString* sourceId) {
  JexVector<JexVideoSourceConfig> fitted;
  Init(&fitted, m->allocator);
  {
    Hold hold(m);
    const JexVideoSourceConfig* cur = FindSourceConfig(&m->config.sourceConfigs, sourceId);
    const JexVideoSourceConstraints* s = FindSourceConstraints(&m->constraints, sourceId);
    const JexVector<JexOperatingPoint>* list = s != nullptr ? &s->operatingPoints : nullptr;
    // An inactive source has no size to fit, and an empty list has no last point for the fallback
    // below.
    if (cur != nullptr && cur->active && list != nullptr && !JexVectorIsEmpty(list)) {
      bool outside =
          (JexVideoSourceConstraintsHasMaxWidth(s) && cur->width > s->maxWidth) ||
          (JexVideoSourceConstraintsHasMaxHeight(s) && cur->height > s->maxHeight) ||
          (JexVideoSourceConstraintsHasMinFrameInterval(s) &&
           cur->frameInterval < s->minFrameInterval);
      if (outside) {
        // The list falls in pixel rate: the first point that asks no more
        // than the current one is the best the source may keep.
        JexOperatingPoint here = {cur->width, cur->height, cur->frameInterval, cur->score};
        uint64_t rate = JexOperatingPointGetPixelRate(&here);
        // The last point is the fallback when all listed points ask more than the current one.
        // With rates 27, 7 and 2 and a current rate of 15 the loop picks 7. The limits are not
        // checked again, so the list must already respect them.
        const JexOperatingPoint* np = list->end - 1;
        for (const JexOperatingPoint* p = list->begin; p != list->end; ++p) {
          if (JexOperatingPointGetPixelRate(p) <= rate) {
            np = p;
            break;
          }
        }
        JexVideoSourceConfig out;
        if (JexVideoSourceConfigConstructCopy(&out, cur) != nullptr) {
          JEX_LOG_INFO(RM_LOG, "Fitting source %s to its shown size: %dx%d@%f -> %dx%d@%f",
                       cur->sourceId.text, (int)cur->width, (int)cur->height,
                       ProcessFps_(cur->frameInterval), (int)np->width, (int)np->height,
                       ProcessFps_(np->frameInterval));
          SetPoint_(&out, np, m->constraints.processor);
          SourceConfigVec::PushBack(&fitted, &out);
          JexVideoSourceConfigDestruct(&out);
        }
      }
    }
  }
  // The inner block has ended by now, so this function's own hold is gone before the update
  // notifies the source.
  bool changed = JexVectorGetSize(&fitted) > 0 &&
                 JexResourceManagerUpdateSourceConfiguration(m, &fitted);
  SourceConfigVec::Destruct(&fitted);
  return changed;
}

// Merges configs into the stored list and notifies the sources that differ. The new list is built
// aside and swapped in under the hold; notifications follow from separate copies, after the hold
// has ended. An entry in configs should name its source once, because each known entry is appended
// to the new list.
bool JexResourceManagerUpdateSourceConfiguration(JexResourceManager* m,
                                                 const JexVector<JexVideoSourceConfig>* configs) {
  JexVector<JexVideoSourceConfig> kept;
  Init(&kept, m->allocator);
  JexVector<JexVideoSourceConfig> changedConfigs;  // each gives one update
  Init(&changedConfigs, m->allocator);
  bool built = false;
  {
    Hold hold(m);
    for (const JexVideoSourceConfig* n = configs->begin; n != configs->end; ++n) {
      JexVideoSourceConfig* c = FindSourceConfig(&m->config.sourceConfigs, &n->sourceId);
      // A source may have been removed since the configurations were worked out. Dropping the
      // entry keeps a late result from bringing it back.
      if (c == nullptr) {
        JEX_LOG_WARNING(RM_LOG, "Trying to update a configuration for a source that doesn't exist: %s",
                        n->sourceId.text);
        continue;
      }
      if (SameConfig_(c, n)) {
        SourceConfigVec::PushBack(&kept, c);
      } else {
        SourceConfigVec::PushBack(&kept, n);
        SourceConfigVec::PushBack(&changedConfigs, n);
        built = true;
      }
    }
    // Sources that configs does not name are carried over, otherwise a partial result would delete
    // them. They end up behind the named ones, so the order of the stored list may change.
    for (const JexVideoSourceConfig* c = m->config.sourceConfigs.begin;
         c != m->config.sourceConfigs.end; ++c) {
      bool named = false;
      for (const JexVideoSourceConfig* n = configs->begin; n != configs->end; ++n)
        if (SameId(&n->sourceId, &c->sourceId)) named = true;
      if (!named) SourceConfigVec::PushBack(&kept, c);
    }
    // After the swap kept owns the old entries, and pointers into the former list no longer belong
    // to the configuration. The old entries are destroyed outside the hold.
    SourceConfigVec::Swap(&m->config.sourceConfigs, &kept);
  }
  SourceConfigVec::Destruct(&kept);
  for (const JexVideoSourceConfig* n = changedConfigs.begin; n != changedConfigs.end; ++n) {
    JexVideoSourceConfigUpdate update;
    // A source whose update cannot be built is skipped, but its new configuration is already
    // stored and the function still returns true.
    if (!BuildUpdate(&update, n, true)) continue;
    NotifySource(m, &update);
    DestructUpdate(&update);
  }
  SourceConfigVec::Destruct(&changedConfigs);
  return built;
}

void JexResourceManagerUpdatePixelRateConstraints(JexResourceManager* m,
                                                  JexResourceManagerConstraints* k, uint32_t a,
                                                  uint32_t b) {
  // An absent overall share counts as 100 percent, and absent encode and decode shares as 45 each.
  double c = JexResourceManagerConstraintsHas(k, JEX_RESOURCEMANAGERCONSTRAINTS_CpuDistribution)
                 ? (double)k->cpuDistribution
                 : 100.0;
  bool dist = JexResourceManagerConstraintsHas(k, JEX_RESOURCEMANAGERCONSTRAINTS_CpuDistributions);
  double e = dist ? k->encodeCpuDistribution : 45, d = dist ? k->decodeCpuDistribution : 45;
  uint64_t s = CpuScore(k);
  double r = JexResourceManagerConstraintsHas(k, JEX_RESOURCEMANAGERCONSTRAINTS_MaxReceiveBitRate)
                 ? (double)k->maxReceiveBitRate
                 : 90000000.0;
  // The factor a is a percentage and is divided out, while the processor share goes in as
  // percentage points. A score of 1000 with a = 100 and the default shares gives 1000 * 45 =
  // 45000.
  uint64_t enc = (uint64_t)((double)(s * a) / 100.0 * (e * c / 100.0));
  uint64_t dec = (uint64_t)((double)(s * b) / 100.0 * (d * c / 100.0));
  Hold hold(m);
  k->encodePixelRate = enc;
  SetBit(&k->presence, JEX_RESOURCEMANAGERCONSTRAINTS_EncodePixelRate);
  // The cap of ten times the receive bit rate shapes the logged figure; the constraint below gets
  // the full decode rate.
  uint64_t logged = (double)dec < 10.0 * r ? dec : (uint64_t)(10.0 * r);
  JEX_LOG_INFO(RM_UPDATES, "Enc Pixel Rate: %llu; Dec Pixel Rate: %llu", (unsigned long long)enc,
               (unsigned long long)logged);
  JexConstraint* obj =
      JexConstraintsFindObject(&k->registryConstraints, JexDecodePixelRateConstraint, m);
  // An existing constraint object is overwritten in place, so repeated calls do not pile up
  // entries in the list.
  if (obj != nullptr) {
    obj->value.u64 = dec;
    return;
  }
  JexConstraintRegistry* reg = JexConstraintRegistryGet();
  JexSharedPtr* h = JexConstraintRegistryCreate(reg, JexDecodePixelRateConstraint, m);
  if (h == nullptr) return;
  ((JexConstraint*)JexSharedPtrGet(h))->value.u64 = dec;
  JexConstraintVectorPushBack(&k->registryConstraints, h);
  JexConstraintRegistryRelease(reg, h);
}

// Walks the ring from the newest sample back and averages it over a short and a long window. Level
// 2 comes from the long window, so a brief dip is not enough for it; levels 0 and 1 come from the
// short one.
void JexResourceManagerComputeReceiveBwUsage(const JexBandwidthSample* ring, uint32_t shortMs,
                                             uint32_t longMs, uint32_t writeIndex, bool* valid,
                                             uint32_t* used, uint32_t* available, int32_t* level) {
  JexTime now = JexTimeGetCurrentMonotonicTime();
  uint32_t larger = shortMs > longMs ? shortMs : longMs;
  uint64_t j = 0, sj = 0, aj = 0, n = 0, i = 0, si = 0, ai = 0;
  uint32_t index = writeIndex;
  for (uint32_t walked = 0; walked < JEX_RESOURCEMANAGER_BANDWIDTH_SAMPLES; ++walked) {
    // writeIndex is the slot to be written next, so the newest sample lies one before it. Adding
    // the ring size first keeps the unsigned index from going below zero.
    index = (index + JEX_RESOURCEMANAGER_BANDWIDTH_SAMPLES - 1) % JEX_RESOURCEMANAGER_BANDWIDTH_SAMPLES;
    const JexBandwidthSample* s = ring + index;
    // An unused slot ends the walk, since nothing older can follow it.
    if (s->time == 0 || s->available == 0xFFFFFFFFu) break;
    JexTime age = now - s->time;
    // A sample stamped after now was read counts as brand new instead of getting a negative age.
    if (age < 0) age = 0;
    age /= JEX_TIME_NANOSECONDS_PER_MILLISECOND;
    if (age > (JexTime)larger || i > 1000 || j > 1000) break;
    if (age < (JexTime)shortMs) {
      ++j;
      sj += s->usage;
      aj += s->available;
      // Counts samples with at least 11 percent headroom: with a usage of 1000, 1110 available
      // qualifies and 1109 does not. The test that available is larger must come first, because
      // the subtraction is unsigned.
      if (s->usage == 0 ||
          (s->available > s->usage && (uint64_t)(s->available - s->usage) * 100 >= (uint64_t)s->usage * 11))
        ++n;
    }
    if (age < (JexTime)longMs) {
      ++i;
      si += s->usage;
      ai += s->available;
    }
  }
  // Both windows need two samples or more, which also rules out division by zero below. On this
  // path no output is written, valid included, so the caller has to set them beforehand.
  if ((i < j ? i : j) <= 1) return;
  // The averages are whole numbers, so a shortfall of less than one unit may not show. When there
  // is none, level 0 requires headroom in each sample of the short window; a single tight sample
  // makes it 1.
  if (ai / i < si / i) {
    *level = 2;
    *used = (uint32_t)(si / i);
    *available = (uint32_t)(ai / i);
  } else {
    *level = n == j ? 0 : 1;
    *used = (uint32_t)(sj / j);
    *available = (uint32_t)(aj / j);
  }
  *valid = true;
}

// ---------------------------------------------------------------------------
// The driver

bool JexResourceManagerProcessConstraints(JexResourceManager* m, const JexBitSet* S,
                                          JexResourceManagerEntryPoint reason) {
  JexResourceManagerConstraints k;
  JexResourceManagerParameters p;
  int32_t copiedNumVideoSinks;
  {
    Hold hold(m);
    // The sink count is remembered together with the constraints, as the value to fall back on if
    // the estimate fails later. The subproblems then work on these copies, so a change of
    // constraints during the run takes effect in the next one.
    copiedNumVideoSinks = m->config.numVideoSinks;
    p = m->parameters;
    if (JexResourceManagerConstraintsConstructCopy(&k, &m->constraints) == nullptr) {
      JEX_LOG_ERROR(RM_LOG, "Could not construct copy resource manager constraints.");
      return false;
    }
  }
  // A subproblem that was not asked for counts as successful, and a failed one does not stop those
  // after it.
  bool decodeOk = true, encodeOk = true, layerOk = true, sinksOk = true, changed = false;
  if (JexBitSetContains(S, JEX_RESOURCEMANAGERSUBPROBLEM_Decode)) {
    JEX_LOG_INFO(RM_LOG, "Resource Manager subproblem type decode, updating sink configurations.");
    JexVector<JexVideoSinkConfig> sinks;
    Init(&sinks, m->allocator);
    decodeOk = JexResourceManagerProcessVideoSinkConstraints(m, &k, &p, &sinks);
    JexResourceManagerUpdateSinkConfiguration(m, &sinks);
    SinkConfigVec::Destruct(&sinks);
  }
  struct Step {
    uint32_t bit;
    const char* text;
  };
  const Step kSteps[] = {
      {JEX_RESOURCEMANAGERSUBPROBLEM_Encode,
       "Resource Manager subproblem type encode, updating source configurations."},
      {JEX_RESOURCEMANAGERSUBPROBLEM_LayerConfiguration,
       "Resource Manager subproblem type layer configuration, updating layer configuration for "
       "sources."},
      {JEX_RESOURCEMANAGERSUBPROBLEM_MinBr,
       "Resource Manager subproblem type minBr, updating layer configuration for sources."},
  };
  // The order of the table is the order of execution. Each step's result is stored before the next
  // begins, so the layer and minimum bit rate steps start from what the encode step decided.
  for (const Step& step : kSteps) {
    if (!JexBitSetContains(S, step.bit)) continue;
    JEX_LOG_INFO(RM_LOG, "%s", step.text);
    JexVector<JexVideoSourceConfig> configs;
    Init(&configs, m->allocator);
    if (step.bit == JEX_RESOURCEMANAGERSUBPROBLEM_Encode)
      encodeOk = JexResourceManagerProcessVideoSourceConstraints(m, &k, &p, &configs);
    else if (step.bit == JEX_RESOURCEMANAGERSUBPROBLEM_LayerConfiguration)
      layerOk = JexResourceManagerProcessLayerConfiguration(m, &configs);
    else
      (void)JexResourceManagerRefreshMinBitRates(m, &configs);
    if (JexResourceManagerUpdateSourceConfiguration(m, &configs)) changed = true;
    // Called after the new configurations are stored, whether or not any of them differed.
    if (step.bit == JEX_RESOURCEMANAGERSUBPROBLEM_Encode && m->onEncodeProcessed != nullptr)
      m->onEncodeProcessed(m, m->onEncodeProcessedData);
    SourceConfigVec::Destruct(&configs);
  }
  if (JexBitSetContains(S, JEX_RESOURCEMANAGERSUBPROBLEM_NumberOfSinks)) {
    JEX_LOG_INFO(RM_UPDATES,
                 "Resource Manager subproblem type number of sinks, updating sink count estimate.");
    uint32_t count = 1;
    sinksOk = JexResourceManagerProcessNumVideoSinks(m, &k, &p, k.decodePixelRate, &count);
    // A failed estimate puts back the count from the start of the run, so the failure itself does
    // not raise a new number.
    int32_t next = sinksOk ? (int32_t)count : copiedNumVideoSinks;
    int32_t previous;
    {
      Hold hold(m);
      previous = m->config.numVideoSinks;
      m->config.numVideoSinks = next;
    }
    // The callback runs outside the hold, and just for a real change; -1 is stored but not
    // reported.
    if (next != previous && next != -1 && m->onNumVideoSinks != nullptr)
      m->onNumVideoSinks(m, m->onNumVideoSinksData, (uint32_t)next);
    changed = true;
  }
  // The sink count step sets the flag even when the number stays the same, while a run with the
  // decode subproblem alone does not reach this log.
  if (changed) JexResourceManagerLogResourceUpdate(m, reason);
  JexResourceManagerConstraintsDestruct(&k);
  return encodeOk && decodeOk && layerOk && sinksOk;
}

// ---------------------------------------------------------------------------
// Logs

void JexResourceManagerLogResourceConstraints(const JexResourceManagerConstraints* k,
                                              const JexResourceManagerParameters* p) {
  JexLogCategory c = JexResourceManagerInputsCategory;
  if (!JexLogIsEnabled(JEX_LOGLEVEL_INFO, c)) return;
  JEX_LOG_INFO(c, "video encoder cpu distribution: %d", (int)k->encodeCpuDistribution);
  JEX_LOG_INFO(c, "max video send bitrate: %d",
               JexResourceManagerConstraintsHas(k, JEX_RESOURCEMANAGERCONSTRAINTS_MaxSendBitRate)
                   ? (int)k->maxSendBitRate
                   : 0);
  // A logged 0 means the share is not set; JexResourceManagerUpdatePixelRateConstraints calculates
  // with 100 in that case.
  JEX_LOG_INFO(c, "cpu distribution: %f",
               JexResourceManagerConstraintsHas(k, JEX_RESOURCEMANAGERCONSTRAINTS_CpuDistribution)
                   ? (double)k->cpuDistribution
                   : 0.0);
  JexResourceManagerLogVideoSourceConstraints(k, p);
}

void JexResourceManagerLogVideoSourceConstraints(const JexResourceManagerConstraints* k,
                                                 const JexResourceManagerParameters* p) {
  JexLogCategory c = JexResourceManagerInputsCategory;
  if (!JexLogIsEnabled(JEX_LOGLEVEL_INFO, c)) return;
  for (const JexVideoSourceConstraints* s = k->sourceConstraints.begin;
       s != k->sourceConstraints.end; ++s) {
    JEX_LOG_INFO(c, "source id: %s", s->sourceId.text);
    // Beyond the source id everything is debug output, and the expansion of the capabilities below
    // builds a whole list, so it is skipped when nobody would see it.
    if (!JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, c)) continue;
    if (JexVideoSourceConstraintsHas(s, JEX_VIDEOSOURCECONSTRAINTS_Capabilities)) {
      JexVector<JexOperatingPoint> points;
      Init(&points, k->allocator);
      JexVideoSourceCapabilitiesExpand(&points, &s->capabilities,
                                       p != nullptr ? p->capabilityRateNumerator : 1,
                                       p != nullptr ? p->capabilityRateDenominator : 1);
      for (const JexOperatingPoint* q = points.begin; q != points.end; ++q)
        JEX_LOG_DEBUG(c, "Capability: %ux%u @ %lld", q->width, q->height,
                      (long long)q->frameInterval);
      PointVec::Destruct(&points);
    } else {
      JEX_LOG_DEBUG(c, "No capabilities passed in.");
    }
    bool ts = JexVideoSourceConstraintsHas(s, JEX_VIDEOSOURCECONSTRAINTS_TemporalSpatialTradeoff);
    bool fa = JexVideoSourceConstraintsHas(s, JEX_VIDEOSOURCECONSTRAINTS_FrameAspect);
    JEX_LOG_DEBUG(c, "temporal Spatial Tradeoff: %u", ts ? s->temporalSpatialTradeoff : 0u);
    JEX_LOG_DEBUG(c, "frame aspect (W:H): %u:%u", fa ? s->frameAspectWidth : 0u,
                  fa ? s->frameAspectHeight : 0u);
    JEX_LOG_DEBUG(c, "min, max width: %u, %u", JexVideoSourceConstraintsGetMinWidth(s),
                  JexVideoSourceConstraintsGetMaxWidth(s));
    JEX_LOG_DEBUG(c, "min, max height: %u, %u", JexVideoSourceConstraintsGetMinHeight(s),
                  JexVideoSourceConstraintsGetMaxHeight(s));
    JEX_LOG_DEBUG(c, "min, max frame Interval: %lld , %lld",
                  JexVideoSourceConstraintsHasMinFrameInterval(s) ? (long long)s->minFrameInterval : 0LL,
                  JexVideoSourceConstraintsHasMaxFrameInterval(s) ? (long long)s->maxFrameInterval : 0LL);
    JEX_LOG_DEBUG(c, "min, max pixel rate: %llu, %llu",
                  (unsigned long long)JexVideoSourceConstraintsGetMinPixelRate(s),
                  (unsigned long long)JexVideoSourceConstraintsGetMaxPixelRate(s));
    JEX_LOG_DEBUG(c, "preference: %u", JexVideoSourceConstraintsGetPreference(s));
  }
}

void JexVideoSourceUsageStateLogState(JexResourceManager* m) {
  if (!JexLogIsEnabled(JEX_LOGLEVEL_INFO, RM_UPDATES)) return;
  JexVector<JexVideoSourceUsageState> copy;
  Init(&copy, m->allocator);
  {
    // The states are copied under the hold and written out after it, so slow logging does not
    // block the manager.
    Hold hold(m);
    UsageVec::InsertRange(&copy, nullptr, m->usageStates.begin, m->usageStates.end);
  }
  for (const JexVideoSourceUsageState* u = copy.begin; u != copy.end; ++u)
    JEX_LOG_INFO(RM_UPDATES, "Source Id: %s, send bw level: %d, cycle level: %d (%d), quality level: %d",
                 u->sourceId.text, u->sendBwLevel, u->cycleLevel, u->cycleLevelConfirmed,
                 u->qualityLevel);
  UsageVec::Destruct(&copy);
}

void JexResourceManagerLogResourceUpdate(JexResourceManager* m, JexResourceManagerEntryPoint r) {
  if (!JexLogIsEnabled(JEX_LOGLEVEL_INFO, RM_UPDATES)) return;
  JEX_LOG_INFO(RM_UPDATES, "Entry point: %s", JexResourceManagerEntryPointGetName(r));
  JexVideoSourceUsageStateLogState(m);
  JexVector<JexVideoSourceConfig> sources;
  JexVector<JexVideoSinkConfig> sinks;
  Init(&sources, m->allocator);
  Init(&sinks, m->allocator);
  {
    // Sources and sinks are copied under one hold and so show the same moment. The usage states
    // above were copied under an earlier one and may be slightly older.
    Hold hold(m);
    SourceConfigVec::InsertRange(&sources, nullptr, m->config.sourceConfigs.begin,
                                 m->config.sourceConfigs.end);
    SinkConfigVec::InsertRange(&sinks, nullptr, m->config.sinkConfigs.begin,
                               m->config.sinkConfigs.end);
  }
  JexString text;
  // One string serves all lines; a configuration that cannot be put into text is left out of the
  // log.
  JexStringConstructDefault(&text, m->allocator);
  for (const JexVideoSourceConfig* c = sources.begin; c != sources.end; ++c)
    if (JexVideoSourceConfigLogConfiguration(c, &text)) JEX_LOG_INFO(RM_UPDATES, "%s", text.text);
  for (const JexVideoSinkConfig* c = sinks.begin; c != sinks.end; ++c)
    if (JexVideoSinkConfigLogConfiguration(c, &text)) JEX_LOG_INFO(RM_UPDATES, "%s", text.text);
  JexStringDestruct(&text);
  SourceConfigVec::Destruct(&sources);
  SinkConfigVec::Destruct(&sinks);
}

#undef RM_LOG
#undef RM_UPDATES
#undef E_
#undef CU_
#undef CD_
#undef TU_
#undef TD_
#undef BU_
#undef BD_
#undef OU_
#undef OD_
#undef AC_
#undef RM_

#include "jex/mediapayload/jexabaalgorithm.h"

#include <stdio.h>
#include <string.h>

#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/os/jexlog.h"

namespace {

const int64_t kDecisionSpacing = 500000000;
const int64_t kDefaultRate = 100000000;
const int64_t kMinimumRate = 50000;
const int64_t kAlgorithmSecond = 1000000000;
const int64_t kMillisecond = 1000000;
const uint32_t kUnset = 0xFFFFFFFFu;
// The loss-based controller's bands, in fractions lost of 256: below 2 %
// (5.12) the rate rises, from 8 % (20.48) it falls, so that a path that
// loses 10 % (reported as 26 give or take a few) is always taken down.
const uint32_t kLossIncreaseMost = 5;
const uint32_t kLossDecreaseLeast = 21;
const int64_t kLossDecreaseSpacing = 300000000;
const int64_t kLossIncreasePercentPerSecond = 8;
const int64_t kLossIncreaseStep = 1000;
// The least round trip's windows, and how far above it a round trip shows
// a queue standing on the path: more than a 1200-byte packet takes on a
// 250 kbit/s link (38 ms), which a report waits behind on a busy link.
const int64_t kLeastRoundTripWindow = 10 * 1000000000ll;
const int64_t kQueueRoundTrip = 50 * 1000000ll;
// How long a run of loss episodes is remembered without a fall.
const int64_t kLossRunMemory = 30 * 1000000000ll;
// How long the other estimates have to confirm a run's start that was not
// sent, and how far they must reach: sixteenths of the start (9: an eighth
// above the run's floor, half the start).
const int64_t kUnsentStartCheck = 3 * 1000000000ll;
const uint64_t kUnsentStartReachSixteenths = 9;

JexLogCategory AbaAlgorithmCategory() { return JexMediaPayloadGetCategory(JEX_MPCAT_AbaAlgorithm); }

uint32_t Clamp32(int64_t v) {
  if (v < 0) return 0;
  return v > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)v;
}

int64_t Min(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t Max(int64_t a, int64_t b) { return a > b ? a : b; }

}  // namespace

extern "C" {

JexAbaAlgorithm* JexAbaAlgorithmConstruct(JexAbaAlgorithm* a, const char* debugFileName,
                                          JexAllocator* allocator) {
  memset((void*)a, 0, sizeof *a);
  a->congestionThreshold = 20000000;
  a->noCongestionUpperBound = 10000000;
  a->noCongestionLowerBound = 10000000;
  a->probingPercentage = 110;
  a->lastDecisionNoCongestion = 0;
  if (debugFileName != nullptr) {
    if (JexLogFileWriterConstruct(&a->writer, debugFileName, 640000, allocator) == nullptr)
      return nullptr;
    a->recording = 1;
  }
  return a;
}

void JexAbaAlgorithmDestruct(JexAbaAlgorithm* a) {
  if (a->recording) JexLogFileWriterDestruct(&a->writer);
  a->recording = 0;
}

void JexAbaAlgorithmReset(JexAbaAlgorithm* a) {
  a->sampleCount = 0;
  a->lastDecisionTime = 0;
  a->longTermAverage = 0;
  a->lastSampleTime = 0;
  a->probingPercentage = 110;
}

bool JexAbaAlgorithmCalculateBandwidth(JexAbaAlgorithm* a, uint32_t measuredRate,
                                       uint32_t oldRate, uint32_t* newRate, const char* role,
                                       int64_t time, uint32_t timestamp, int64_t d, int64_t ad,
                                       uint32_t loss) {
  ++a->sampleCount;
  int64_t r = measuredRate;
  int64_t old = oldRate == kDefaultRate ? r : (int64_t)oldRate;
  if (a->sampleCount < 10) {
    a->longTermAverage = (a->longTermAverage + r) / 2;
  } else {
    int64_t e = time - a->lastSampleTime;
    if (e <= 0) e = 4882812;
    int64_t n = e < 4882812 ? 4096 : Max(2, 20 * kAlgorithmSecond / e);
    int64_t x = a->lastDecisionNoCongestion ? Min(old, 120 * r / 100) : r;
    a->longTermAverage = ((n - 1) * a->longTermAverage + n / 2 + x) / n;
  }
  a->lastSampleTime = time;
  unsigned lossWhole = 0;
  unsigned lossFraction = (unsigned)(((uint64_t)loss * 1000000) >> 32);
  if (a->recording && role != nullptr && role[0] != '\0') {
    char line[256];
    int length = snprintf(line, sizeof line,
                          "{\"sample\": %d, \"curTime\": %lld, \"ts\": %u, \"curDataRate\": %lu, "
                          "\"abaDataRate\": %u, \"avgDD\": %ld, \"lossEventRate\": %u.%06u, "
                          "\"avgLongTermBandwidth\": %u}\n",
                          (int)a->sampleCount, (long long)(time & 0xFFFFFFFFFFFFll), timestamp,
                          (unsigned long)r, Clamp32(old), (long)(d / 1000), lossWhole,
                          lossFraction, Clamp32(a->longTermAverage));
    if (length > 0) {
      JexSizeT n = (JexSizeT)length < sizeof line ? (JexSizeT)length : sizeof line - 1;
      (void)JexLogFileWriterWrite(&a->writer, line, n);
    }
  }
  const char* blank = role != nullptr && role[0] != '\0' ? " " : "";
  const char* roleText = role != nullptr ? role : "";
  bool spaced = time - a->lastDecisionTime > kDecisionSpacing;
  if (d > a->congestionThreshold) {
    int64_t span = Min(ad, kAlgorithmSecond);
    if (span <= 0) {
      if (span == 0)
        JEX_LOG_ERROR(AbaAlgorithmCategory(),
                      "average_arrival_difference is zero!!! Error in the ABA feedback message.");
      span = kAlgorithmSecond;
    }
    int64_t cut = d * 110 / span;
    cut = Max(5, Min(cut, 25));
    int64_t m = Min(r, old);
    int64_t result = Max(kMinimumRate, m - m * cut / 100);
    *newRate = Clamp32(result);
    if (spaced || a->lastDecisionNoCongestion) {
      JEX_LOG_DEBUG(AbaAlgorithmCategory(),
                    "[%s%s]: Congest: smple %u, avgDD %d ms, measrdBW %u bps, oldBW %u bps, lrate "
                    "%u.%02u: newBW %u bps, bw lowered by %d percent",
                    blank, roleText, a->sampleCount, (int)(d / 1000000), Clamp32(r), Clamp32(old),
                    lossWhole, lossFraction, *newRate, (int)cut);
      a->lastDecisionTime = time;
      a->lastDecisionNoCongestion = 0;
      return true;
    }
    return false;
  }
  if (d > -a->noCongestionLowerBound && d < a->noCongestionUpperBound) {
    a->longTermAverage = Max(a->longTermAverage, r);
    if (!spaced) return false;
    int64_t lt = a->longTermAverage;
    int64_t result;
    bool recovery = old + 10000 < lt;
    if (recovery) {
      result = Max(old + (lt - old) / 4, Max(r, old) + 10000);
    } else {
      result = Max(Min(110 * r / 100, 110 * old / 100), Max(r, old) + 10000);
      result = Min(result, old + 200000);
      result = Min(result, Max((120 * r + 50) / 100, old));
    }
    *newRate = Clamp32(result);
    if (result != old) {
      JEX_LOG_DEBUG(AbaAlgorithmCategory(),
                    "[%s%s]: No congst: smple %u, avgDD %d ms, measrdBW %u bps, oldBW %u bps, "
                    "lrate %u.%02u: newBW %u bps, avgLongTBw %d bps, %s ",
                    blank, roleText, a->sampleCount, (int)(d / 1000000), Clamp32(r), Clamp32(old),
                    lossWhole, lossFraction, *newRate, (int)lt, recovery ? "recovery" : "probing");
    }
    a->lastDecisionTime = time;
    a->lastDecisionNoCongestion = 1;
    return true;
  }
  return false;
}

void JexAbaLossBasedRateReset(JexAbaLossBasedRate* l) {
  l->rate = kUnset;
  l->episodeStartRate = 0;
  l->lastUpdateTime = 0;
  l->lastDecreaseTime = 0;
  l->startUnsent = 0;
  l->startCheckedFrom = 0;
  l->startUncheckedFrom = 0;
  l->pathRoundTrip = 0;
  for (int64_t& least : l->leastRoundTrip) least = INT64_MAX;
  for (uint32_t& limit : l->leastRoundTripLimit) limit = kUnset;
  l->leastRoundTripFrom = 0;
  l->pathLimit = kUnset;
}

void JexAbaLossBasedRateSetRoundTrip(JexAbaLossBasedRate* l, int64_t roundTrip, int64_t time) {
  if (roundTrip <= 0) return;
  const int64_t spans = JEX_ABA_LEAST_ROUND_TRIP_SPANS;
  if (l->leastRoundTripFrom == 0 || time < l->leastRoundTripFrom ||
      time - l->leastRoundTripFrom >= kLeastRoundTripWindow) {
    // A new window: the older ones move back by the windows that passed
    // (all of them forgotten when the clock went back or none was kept).
    int64_t shift = spans;
    if (l->leastRoundTripFrom != 0 && time >= l->leastRoundTripFrom)
      shift = Min((time - l->leastRoundTripFrom) / kLeastRoundTripWindow, spans);
    for (int64_t i = spans - 1; i >= 0; --i) {
      l->leastRoundTrip[i] = i - shift >= 0 ? l->leastRoundTrip[i - shift] : INT64_MAX;
      l->leastRoundTripLimit[i] = i - shift >= 0 ? l->leastRoundTripLimit[i - shift] : kUnset;
    }
    l->leastRoundTripFrom = time;
  }
  if (roundTrip < l->leastRoundTrip[0]) {
    l->leastRoundTrip[0] = roundTrip;
    l->leastRoundTripLimit[0] = l->pathLimit;
  }
  l->pathRoundTrip = roundTrip;
}

namespace {

// The run of loss is over: the next fall starts another.
void ForgetRun(JexAbaLossBasedRate* l) {
  l->episodeStartRate = 0;
  l->lastDecreaseTime = 0;
  l->startUnsent = 0;
  l->startCheckedFrom = 0;
  l->startUncheckedFrom = 0;
}

// A run that began at a rate not sent, against the other estimates once
// they come: confirmed when they reach an eighth above its floor, else
// after kUnsentStartCheck counted from what is sent. Where none has come,
// nothing can confirm it: after kUnsentStartCheck of reports that tell
// what is sent it counts from that. (Held at its start, its floor of half
// what the senders could use kept a sender whose peer gives no rate
// feedback at all above a narrow path for as long as the loss lasted.)
void CheckUnsentStart(JexAbaLossBasedRate* l, uint32_t limit, uint32_t sentRate, int64_t time) {
  if (!l->startUnsent || l->episodeStartRate == 0) return;
  if (limit == kUnset) {
    if (l->startCheckedFrom != 0 || sentRate == 0) return;
    if (l->startUncheckedFrom == 0) l->startUncheckedFrom = time;
    if (time - l->startUncheckedFrom < kUnsentStartCheck) return;
    JEX_LOG_DEBUG(AbaAlgorithmCategory(),
                  "The run of loss counts from the %u bps sent, not the %u bps the senders could "
                  "use: no other estimate came to confirm it",
                  sentRate, l->episodeStartRate);
    if (sentRate < l->episodeStartRate) l->episodeStartRate = sentRate;
    l->startUnsent = 0;
    return;
  }
  if (l->startCheckedFrom == 0) l->startCheckedFrom = time;
  if ((uint64_t)limit * 16 >= (uint64_t)l->episodeStartRate * kUnsentStartReachSixteenths) {
    l->startUnsent = 0;
    return;
  }
  if (time - l->startCheckedFrom < kUnsentStartCheck || sentRate == 0) return;
  JEX_LOG_DEBUG(AbaAlgorithmCategory(),
                "The run of loss counts from the %u bps sent, not the %u bps the senders could "
                "use before the first feedback: the path's estimate stayed at %u bps",
                sentRate, l->episodeStartRate, limit);
  if (sentRate < l->episodeStartRate) l->episodeStartRate = sentRate;
  l->startUnsent = 0;
}

// Steps aside; the run of loss it was in is remembered (its start rate and
// last fall) while the rate has not come back to where the run began.
void StepAside(JexAbaLossBasedRate* l, int64_t rate) {
  JexAbaLossBasedRate run = *l;
  JexAbaLossBasedRateReset(l);
  l->pathRoundTrip = run.pathRoundTrip;
  memcpy(l->leastRoundTrip, run.leastRoundTrip, sizeof l->leastRoundTrip);
  memcpy(l->leastRoundTripLimit, run.leastRoundTripLimit, sizeof l->leastRoundTripLimit);
  l->pathLimit = run.pathLimit;
  l->leastRoundTripFrom = run.leastRoundTripFrom;
  if (rate < (int64_t)run.episodeStartRate) {
    l->episodeStartRate = run.episodeStartRate;
    l->lastDecreaseTime = run.lastDecreaseTime;
    l->startUnsent = run.startUnsent;
    l->startCheckedFrom = run.startCheckedFrom;
    l->startUncheckedFrom = run.startUncheckedFrom;
  }
}

}  // namespace

uint32_t JexAbaLossBasedRateUpdate(JexAbaLossBasedRate* l, uint32_t fractionLost, uint32_t limit,
                                   uint32_t sentRate, uint32_t floor, int64_t time,
                                   int64_t roundTripTime, uint32_t unsentStart) {
  uint32_t fraction = fractionLost > 255 ? 255 : fractionLost;
  bool clean = fraction <= kLossIncreaseMost;
  if (limit != kUnset) l->pathLimit = limit;
  // Loss while the senders send half again what the other estimates allow
  // is what they sent before those estimates reached them (a capacity that
  // fell: the delay-based estimate answered it, the feedback came through
  // the same full queues): it calls for no fall of its own, which only took
  // the rate under the new capacity for seconds after the queues were gone.
  // Once what is sent has come down to them, loss counts again.
  const bool overshoot = limit != kUnset && sentRate != 0 &&
                         (uint64_t)sentRate * 2 > (uint64_t)limit * 3;
  int64_t base = l->rate;
  // A run of loss is forgotten once no fall has come for a long time.
  if (l->episodeStartRate != 0 && l->lastDecreaseTime != 0 &&
      time - l->lastDecreaseTime > kLossRunMemory)
    ForgetRun(l);
  if (unsentStart == 0 || sentRate != unsentStart) CheckUnsentStart(l, limit, sentRate, time);
  if (l->rate == kUnset) {
    // Only a loss that calls for a fall starts the controller (holding what
    // is not limited changes nothing), from what is being sent, or from the
    // other estimates.
    if (fraction < kLossDecreaseLeast || overshoot) return kUnset;
    if (sentRate != 0)
      base = sentRate;
    else if (limit != kUnset)
      base = limit;
    else
      return kUnset;
    l->lastUpdateTime = time;
  }
  if (limit != kUnset) base = Min(base, limit);
  int64_t result = base;
  if (clean) {
    int64_t elapsed = Max(0, Min(time - l->lastUpdateTime, kAlgorithmSecond)) / kMillisecond;
    int64_t step = base * kLossIncreasePercentPerSecond * elapsed / (100 * 1000);
    if (l->episodeStartRate > base) {
      step += ((int64_t)l->episodeStartRate - base) / 4 * elapsed / 1000;
    } else {
      ForgetRun(l);
    }
    result = base + step + kLossIncreaseStep;
    // Once it stands above the other estimates, or well above what is sent,
    // it limits nothing any more and steps aside until the next loss.
    // A run still counting from what the senders could use, with no other
    // estimate, is measured against that figure, as its first report gave
    // it: what is sent is held below it by the sender's start rate.
    const int64_t against = limit == kUnset && l->startUnsent && unsentStart > sentRate
                                ? (int64_t)unsentStart
                                : (int64_t)sentRate;
    bool aside = (limit != kUnset && result >= limit) ||
                 (sentRate != 0 && result >= against * 3 / 2 + 10000);
    if (aside) {
      StepAside(l, result);
      return kUnset;
    }
  } else if (fraction >= kLossDecreaseLeast && !overshoot) {
    if (l->lastDecreaseTime == 0 ||
        time - l->lastDecreaseTime >= kLossDecreaseSpacing + Max(roundTripTime, 0)) {
      if (l->episodeStartRate == 0) {
        l->episodeStartRate = Clamp32(base);
        l->startUnsent = unsentStart != 0 && (int64_t)unsentStart >= base;
        if (l->startUnsent) l->episodeStartRate = unsentStart;
        // Counted from the run's start where the other estimates are there
        // already (after the first feedback), else from their first report.
        l->startCheckedFrom = l->startUnsent && limit != kUnset ? time : 0;
      }
      // A fall stops at the floor; it never lifts a rate already below it.
      // Nor does a run of loss take more than half of the rate it began
      // at: loss that outlasts halving the rate is the path's own (a queue
      // the sender fills shows in the delay-based estimate), and falling
      // further would cost the picture without relieving the loss.
      // Loss with a queue standing on the path (the round trip well above
      // its least) is the sender's own, whatever the delay-based estimate
      // says (a full drop-tail queue's delay stops growing): the fall goes
      // on past half of where the run began, down to half the floor (the
      // senders' least without the margin for repairs). Held at the floor,
      // what was sent with its packets' overhead kept a 250 kbit/s link's
      // queue full and losing for as long as the run lasted.
      int64_t quickest = INT64_MAX;
      for (int i = 0; i < JEX_ABA_LEAST_ROUND_TRIP_SPANS; ++i) {
        const uint32_t then = l->leastRoundTripLimit[i];
        const bool same = i < 2 || (then != kUnset && limit != kUnset &&
                                    2 * (uint64_t)limit >= (uint64_t)then);
        if (same) quickest = Min(quickest, l->leastRoundTrip[i]);
      }
      const bool queued = l->pathRoundTrip > 0 && quickest != INT64_MAX &&
                          l->pathRoundTrip - quickest >= kQueueRoundTrip;
      int64_t deepest = Max(kMinimumRate, queued ? (int64_t)floor / 2 : (int64_t)floor);
      if (!queued) deepest = Max(deepest, (int64_t)l->episodeStartRate / 2);
      int64_t least = Min(base, deepest);
      result = Max(least, base * (512 - fraction) / 512);
      l->lastDecreaseTime = time;
    }
  }
  l->rate = Clamp32(result);
  l->lastUpdateTime = time;
  return l->rate;
}

void JexAbaLossBasedRateCapRun(JexAbaLossBasedRate* l, uint32_t most) {
  if (most != 0 && l->episodeStartRate > most) l->episodeStartRate = most;
}

}  // extern "C"

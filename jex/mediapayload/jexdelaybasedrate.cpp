#include "jex/mediapayload/jexdelaybasedrate.h"

#include <math.h>
#include <string.h>

namespace {

// A window of per-span least values, [0] the newest span's (`*newest`):
// moved on to the span `span`, the spans that come in empty (INT64_MAX).
template <size_t N>
void MoveSpans_(int64_t (&spans)[N], int64_t* newest, int64_t span) {
  if (span <= *newest) return;
  const int64_t shift = span - *newest;
  for (int64_t i = (int64_t)N - 1; i >= 0; --i)
    spans[i] = i - shift >= 0 ? spans[i - shift] : INT64_MAX;
  *newest = span;
}

const int64_t kDelayBasedMs = 1000000;
const int64_t kDelayBasedSecond = 1000000000;
// Packets sent within this of a group's first are one send burst.
const int64_t kDelayBasedGroupSpan = 5 * kDelayBasedMs;
// A packet that arrives within this of its group's last, sooner than its
// send spacing says, was let go at once with it (a queue or a forwarding
// box emptying, a receiver reading late), for at most kDelayBasedBurstMost
// of arrivals.
const int64_t kDelayBasedBurstGap = 5 * kDelayBasedMs;
const int64_t kDelayBasedBurstMost = 100 * kDelayBasedMs;
// A jump of the delay variation beyond this is a restarted clock or stream.
const double kDelayBasedJumpMs = 3000.0;
const double kDelayBasedSmoothing = 0.9;
const double kDelayBasedTrendGain = 4.0;
// How many of its standard errors the trend's slope must stand beyond 0
// before any of it counts.
const double kDelayBasedSureErrors = 1.0;
const uint32_t kDelayBasedTrendDeltasMost = 60;
const double kDelayBasedOverusingMs = 30.0;
const double kDelayBasedThresholdStart = 12.5;
const double kDelayBasedThresholdUp = 0.0087;
const double kDelayBasedThresholdDown = 0.039;
const double kDelayBasedThresholdLeast = 6.0;
const double kDelayBasedThresholdMost = 600.0;
const double kDelayBasedThresholdSkip = 15.0;
const double kDelayBasedBeta = 0.85;
const uint32_t kDelayBasedLeastRate = 30000;
// Percent a second the rate grows by before the path's first overuse.
const double kDelayBasedStartGrowth = 35.0;
// A stream silent this long no longer speaks for the path.
const int64_t kDelayBasedStreamSilence = 2 * kDelayBasedSecond;
// A stream's usage speaks for the path only while its groups keep coming:
// a stream that stopped (a resend burst over, a camera held back) keeps
// the last state it had, which is no longer the path's.
const int64_t kDelayBasedUsageFresh = 250 * kDelayBasedMs;
// A standing queue below this over the least it stood at for the last few
// seconds is none to speak of: what arrives over it, the path carries. (The
// least delays of a noisy path stand some ms over the least of the last
// 30 s, the luckiest packet's, with no queue at all.)
const int64_t kDelayBasedCarried = 12500000;
const int64_t kDelayBasedCalmSpan = kDelayBasedSecond;
// The least delay is kept over minima of this many ns each.
const int64_t kDelayBasedMinimumSpan = 3 * kDelayBasedSecond;
// The standing queue is the least queuing delay over floor slots of this
// many ns each; with fewer slots than all but one holding a packet there is
// none to speak of.
const int64_t kDelayBasedFloorSpan = 100 * kDelayBasedMs;
// A standing queue of this much is a full one: overuse, at most once per
// kDelayBasedStandingEvery; after kDelayBasedStandingMost such cuts in a
// row that left it standing its level is the path's.
const int64_t kDelayBasedStandingFull = 50 * kDelayBasedMs;
const int64_t kDelayBasedStandingEvery = kDelayBasedSecond;
const uint32_t kDelayBasedStandingMost = 3;
// What arrives must have come down to this share of what arrived at the
// run's first cut for a queue that still stands to be the path's.
const double kDelayBasedStandingCame = 0.9;
// How far above 1.5 times what arrives the rate may grow: enough for a
// camera held back to start again (its least and the audio beside it),
// which 1.5 times the audio alone is not.
const double kDelayBasedProbeRoom = 100000;
// Nothing from any stream for this long is an outage (a stopped forwarder,
// a link down), not congestion: what the path held arrives in a burst at
// its end, and for a while after it neither that burst's drain nor the
// little that arrived across the gap says what the path carries.
const int64_t kDelayBasedOutageGap = kDelayBasedSecond;
const int64_t kDelayBasedOutageHold = 2 * kDelayBasedSecond;
// The multiplicative growth speeds up over this long without a fall, from
// 8 % a second to 40 %.
const int64_t kDelayBasedGrowthFull = 8 * kDelayBasedSecond;
// Percent a second a capacity that came back grows by until the next
// overuse: one that came back from a fall to a sixth is filled within four
// seconds, not six.
const double kDelayBasedCameBackGrowth = 60.0;
// What arrives beyond this many times the capacity of the last overuses is
// a path that changed.
const double kDelayBasedChanged = 1.25;

// What arrives is counted in whole packets over half a second: its noise
// is never less than about one full packet per window, however steady the
// sender (at a few hundred kbit/s, a tenth of the rate and more).
const double kDelayBasedCountNoise = 1200.0 * 8 * 2;

double DelayBasedClamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

int64_t DelayBasedClamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The deviation of the capacity the overuses showed, bits/s: its
// normalised variance's, never below what the count of what arrives
// leaves unsure.
double DelayBasedDeviation(const JexDelayBasedRate* r) {
  if (r->capacity <= 0) return kDelayBasedCountNoise;
  double deviation = sqrt(r->capacityVariance * r->capacity / 1000) * 1000;
  return deviation > kDelayBasedCountNoise ? deviation : kDelayBasedCountNoise;
}

void DelayBasedResetTrend(JexDelayBasedTrend* t, uint32_t ssrc, int64_t now) {
  memset((void*)t, 0, sizeof *t);
  t->ssrc = ssrc;
  t->used = 1;
  t->lastPacket = now;
  t->firstSend = t->previousSend = INT64_MIN;
  t->firstArrival = INT64_MIN;
  t->groupArrival = INT64_MIN;
  t->threshold = kDelayBasedThresholdStart;
  t->timeOverUsing = -1;
  t->usage = JEX_DELAY_BASED_NORMAL;
}

JexDelayBasedTrend* DelayBasedStreamOf(JexDelayBasedRate* r, uint32_t ssrc, int64_t now) {
  JexDelayBasedTrend* oldest = nullptr;
  for (JexDelayBasedTrend& t : r->streams) {
    if (t.used && t.ssrc == ssrc) return &t;
    if (oldest == nullptr || !t.used || (oldest->used && t.lastPacket < oldest->lastPacket))
      oldest = &t;
  }
  DelayBasedResetTrend(oldest, ssrc, now);
  return oldest;
}

// The least-squares slope of the window, or the last trend while the
// window is not full (or flat in time); *error is the slope's standard
// error, what the scatter of the window's delays about the line leaves
// unsure of it (0 with no fit).
double DelayBasedSlope(const JexDelayBasedTrend* t, double* error) {
  *error = 0;
  if (t->windowCount < JEX_DELAY_BASED_WINDOW) return t->trend;
  double sx = 0, sy = 0;
  for (uint32_t i = 0; i < t->windowCount; ++i) {
    sx += t->window[i][0];
    sy += t->window[i][1];
  }
  double mx = sx / t->windowCount, my = sy / t->windowCount, num = 0, den = 0;
  for (uint32_t i = 0; i < t->windowCount; ++i) {
    double dx = t->window[i][0] - mx;
    num += dx * (t->window[i][1] - my);
    den += dx * dx;
  }
  if (den <= 0) return t->trend;
  double slope = num / den, scatter = 0;
  for (uint32_t i = 0; i < t->windowCount; ++i) {
    double e = t->window[i][1] - my - slope * (t->window[i][0] - mx);
    scatter += e * e;
  }
  *error = sqrt(scatter / (t->windowCount - 2) / den);
  return slope;
}

void DelayBasedUpdateThreshold(JexDelayBasedTrend* t, double modified, int64_t now) {
  if (t->lastThresholdUpdate == 0) t->lastThresholdUpdate = now;
  double size = fabs(modified);
  // A spike far above the threshold (a delay jump) does not drag it up.
  if (size > t->threshold + kDelayBasedThresholdSkip) {
    t->lastThresholdUpdate = now;
    return;
  }
  double k = size < t->threshold ? kDelayBasedThresholdDown : kDelayBasedThresholdUp;
  double dt = (double)DelayBasedClamp64(now - t->lastThresholdUpdate, 0, 100 * kDelayBasedMs) / kDelayBasedMs;
  t->threshold = DelayBasedClamp(t->threshold + k * (size - t->threshold) * dt, kDelayBasedThresholdLeast,
                       kDelayBasedThresholdMost);
  t->lastThresholdUpdate = now;
}

// One group's delay variation (ms) at its arrival, its send spacing sendDeltaMs.
void DelayBasedAddDelta(JexDelayBasedTrend* t, double variation, double sendDeltaMs, int64_t arrival) {
  if (t->deltas < 1000) ++t->deltas;
  t->accumulated += variation;
  t->smoothed = kDelayBasedSmoothing * t->smoothed + (1 - kDelayBasedSmoothing) * t->accumulated;
  if (t->firstArrival == INT64_MIN) t->firstArrival = arrival;
  double x = (double)(arrival - t->firstArrival) / kDelayBasedMs;
  t->window[t->windowNext][0] = x;
  t->window[t->windowNext][1] = t->smoothed;
  t->windowNext = (t->windowNext + 1) % JEX_DELAY_BASED_WINDOW;
  if (t->windowCount < JEX_DELAY_BASED_WINDOW) ++t->windowCount;
  double error = 0;
  t->trend = DelayBasedSlope(t, &error);
  // Only the part of the slope that the delays' scatter about it leaves
  // sure counts: timing noise (a forwarding box's, a loaded receiver's, the
  // queue a larger picture makes for a moment) tilts a line through a
  // window of scattered delays one way or the other, a filling queue tilts
  // it far beyond its scatter.
  double sure = fabs(t->trend) > kDelayBasedSureErrors * error
                    ? t->trend - copysign(kDelayBasedSureErrors * error, t->trend)
                    : 0;
  double modified =
      (double)(t->deltas < kDelayBasedTrendDeltasMost ? t->deltas : kDelayBasedTrendDeltasMost) * sure * kDelayBasedTrendGain;
  if (modified > t->threshold) {
    t->timeOverUsing = t->timeOverUsing < 0 ? sendDeltaMs / 2 : t->timeOverUsing + sendDeltaMs;
    ++t->overuseCount;
    if (t->timeOverUsing > kDelayBasedOverusingMs && t->overuseCount > 1 && t->trend >= t->previousTrend) {
      t->timeOverUsing = 0;
      t->overuseCount = 0;
      t->usage = JEX_DELAY_BASED_OVERUSE;
    }
  } else if (modified < -t->threshold) {
    t->timeOverUsing = -1;
    t->overuseCount = 0;
    t->usage = JEX_DELAY_BASED_UNDERUSE;
  } else {
    t->timeOverUsing = -1;
    t->overuseCount = 0;
    t->usage = JEX_DELAY_BASED_NORMAL;
  }
  t->previousTrend = t->trend;
  DelayBasedUpdateThreshold(t, modified, arrival);
}

void DelayBasedForgetFloor(JexDelayBasedRate* r) {
  for (int64_t& f : r->floor) f = INT64_MAX;
  r->floorSlot = 0;
  r->standingQueue = 0;
  for (int64_t& c : r->calm) c = INT64_MAX;
  r->calmSecond = 0;
}

void DelayBasedNoteDelay(JexDelayBasedRate* r, uint32_t ssrc, int64_t delay, int64_t arrival) {
  int64_t second = arrival / kDelayBasedMinimumSpan;
  if (r->minimaSsrc != ssrc) {
    // The queuing delay follows one stream (its sender's clock); another
    // takes over only once it has been silent.
    bool silent = true;
    for (const JexDelayBasedTrend& t : r->streams)
      if (t.used && t.ssrc == r->minimaSsrc && arrival - t.lastPacket < kDelayBasedStreamSilence)
        silent = false;
    if (!silent && r->minimaSecond != 0) return;
    r->minimaSsrc = ssrc;
    for (int64_t& m : r->minima) m = INT64_MAX;
    r->minimaSecond = second;
    DelayBasedForgetFloor(r);
  }
  MoveSpans_(r->minima, &r->minimaSecond, second);
  if (delay < r->minima[0]) r->minima[0] = delay;
  int64_t least = INT64_MAX;
  for (int64_t m : r->minima)
    if (m < least) least = m;
  r->queuingDelay = delay > least ? delay - least : 0;
  // The standing queue: what every packet of the last half second waited.
  int64_t slot = arrival / kDelayBasedFloorSpan;
  MoveSpans_(r->floor, &r->floorSlot, slot);
  if (slot == r->floorSlot && r->queuingDelay < r->floor[0]) r->floor[0] = r->queuingDelay;
  int64_t standing = INT64_MAX;
  int filled = 0;
  for (int64_t f : r->floor)
    if (f != INT64_MAX) {
      ++filled;
      if (f < standing) standing = f;
    }
  r->standingQueue = filled >= JEX_DELAY_BASED_FLOOR_SLOTS - 1 ? standing : 0;
  // The calm: the least standing queue of each second of the last few.
  int64_t calmSpan = arrival / kDelayBasedCalmSpan;
  MoveSpans_(r->calm, &r->calmSecond, calmSpan);
  if (filled >= JEX_DELAY_BASED_FLOOR_SLOTS - 1 && r->standingQueue < r->calm[0])
    r->calm[0] = r->standingQueue;
}

// The least the standing queue stood at over the last few seconds (0 when
// none is known).
int64_t DelayBasedCalm(const JexDelayBasedRate* r) {
  int64_t least = INT64_MAX;
  for (int64_t c : r->calm)
    if (c < least) least = c;
  return least == INT64_MAX ? 0 : least;
}

// A full queue that stands (every packet of the last half second waited
// 50 ms and more) is overuse, at most once a second. True for the overuse.
bool DelayBasedStandingOveruse(JexDelayBasedRate* r, int64_t arrival) {
  if (r->standingQueue < kDelayBasedStandingFull / 2) r->standingCuts = 0;
  if (r->standingQueue < kDelayBasedStandingFull) return false;
  if (r->standingCut != 0 && arrival - r->standingCut < kDelayBasedStandingEvery) return false;
  r->standingCut = arrival;
  r->standingPending = 1;
  return true;
}

// The rate's side of a standing queue's overuse. A queue that outlasted
// kDelayBasedStandingMost cuts although what arrives came down under them
// is the path's own delay (a longer route, the larger packets' time on a
// narrower link) and becomes the baseline: the least delay moves up by
// what every packet since waited at the least. One whose sender did not
// come down (what arrives is what the path carries, the queue full) is
// still a full queue. True when the overuse stands.
bool DelayBasedStandingCut(JexDelayBasedRate* r, uint32_t incoming) {
  r->standingPending = 0;
  if (r->standingCuts == 0) r->standingIncoming = incoming;
  if (++r->standingCuts < kDelayBasedStandingMost) return true;
  if (incoming == 0 || (double)incoming >= kDelayBasedStandingCame * r->standingIncoming)
    return true;
  int64_t least = INT64_MAX;
  for (int64_t m : r->minima)
    if (m < least) least = m;
  for (int64_t& m : r->minima) m = INT64_MAX;
  if (least != INT64_MAX) r->minima[0] = least + r->standingQueue;
  r->queuingDelay = r->queuingDelay > r->standingQueue ? r->queuingDelay - r->standingQueue : 0;
  DelayBasedForgetFloor(r);
  r->standingCuts = 0;
  return false;
}

}  // namespace

extern "C" {

void JexDelayBasedRateReset(JexDelayBasedRate* r, uint32_t startRate) {
  memset((void*)r, 0, sizeof *r);
  r->startRate = startRate;
  r->capacity = -1;
  r->carried = -1;
  r->capacityVariance = 0.4;
  for (int64_t& m : r->minima) m = INT64_MAX;
  DelayBasedForgetFloor(r);
}

int32_t JexDelayBasedRateOnPacket(JexDelayBasedRate* r, uint32_t ssrc, int64_t sendTime,
                                  int64_t arrival) {
  int64_t latest = INT64_MIN;
  for (const JexDelayBasedTrend& s : r->streams)
    if (s.used && s.lastPacket > latest) latest = s.lastPacket;
  if (latest != INT64_MIN && arrival - latest >= kDelayBasedOutageGap) {
    // After an outage the delays start again: the trends and the queue's
    // baseline.
    for (JexDelayBasedTrend& s : r->streams)
      if (s.used) DelayBasedResetTrend(&s, s.ssrc, arrival);
    for (int64_t& m : r->minima) m = INT64_MAX;
    r->minimaSecond = 0;
    r->queuingDelay = 0;
    DelayBasedForgetFloor(r);
    r->standingCut = 0;
    r->standingCuts = 0;
    r->outageEnd = arrival;
  }
  JexDelayBasedTrend* t = DelayBasedStreamOf(r, ssrc, arrival);
  t->lastPacket = arrival;
  DelayBasedNoteDelay(r, ssrc, arrival - sendTime, arrival);
  if (t->firstSend == INT64_MIN) {
    t->firstSend = t->lastSend = sendTime;
    t->lastArrival = t->groupArrival = arrival;
  } else if (sendTime < t->firstSend) {
    // Reordered from an earlier group: its spacing is counted there already.
  } else if (sendTime - t->firstSend <= kDelayBasedGroupSpan ||
             (arrival - t->lastArrival <= kDelayBasedBurstGap &&
              arrival - t->lastArrival < sendTime - t->lastSend &&
              arrival - t->groupArrival < kDelayBasedBurstMost)) {
    // One send burst, or packets let go at once: their spacing on the
    // way is the queue's or the receiver's, not the path's.
    if (sendTime > t->lastSend) t->lastSend = sendTime;
    if (arrival > t->lastArrival) t->lastArrival = arrival;
  } else {
    bool restarted = false;
    if (t->previousSend != INT64_MIN) {
      int64_t sendDelta = t->lastSend - t->previousSend;
      int64_t arrivalDelta = t->lastArrival - t->previousArrival;
      double variation = (double)(arrivalDelta - sendDelta) / kDelayBasedMs;
      if (fabs(variation) > kDelayBasedJumpMs) {
        DelayBasedResetTrend(t, ssrc, arrival);
        restarted = true;
      } else {
        DelayBasedAddDelta(t, variation, (double)sendDelta / kDelayBasedMs, t->lastArrival);
      }
    }
    if (!restarted) {
      t->previousSend = t->lastSend;
      t->previousArrival = t->lastArrival;
    }
    t->firstSend = t->lastSend = sendTime;
    t->lastArrival = t->groupArrival = arrival;
  }
  int32_t usage = JEX_DELAY_BASED_NORMAL;
  for (const JexDelayBasedTrend& s : r->streams) {
    if (!s.used || arrival - s.lastPacket >= kDelayBasedUsageFresh) continue;
    if (s.usage > usage) usage = s.usage;
    if (s.usage == JEX_DELAY_BASED_OVERUSE) r->overuseSsrc = s.ssrc;
  }
  // A full queue that stands is overuse though its delay no longer grows (a
  // drop-tail bottleneck at its limit). A receiver or sender held to a CPU
  // quota reads or sends in bursts and delays some packets a lot, never
  // every one of a half second, so its noise does not stand: cutting for
  // it took a starved call's video to a frame a second.
  if (DelayBasedStandingOveruse(r, arrival)) usage = JEX_DELAY_BASED_OVERUSE;
  r->usage = usage;
  return usage;
}

uint32_t JexDelayBasedRateUpdate(JexDelayBasedRate* r, int64_t now, uint32_t incomingRate,
                                 int64_t roundTrip) {
  bool any = false;
  for (const JexDelayBasedTrend& t : r->streams) any = any || t.used;
  if (!any) return r->rate;
  if (r->rate == 0) {
    r->rate = r->startRate != 0 ? r->startRate : incomingRate > kDelayBasedLeastRate ? incomingRate : 300000;
    r->lastChange = now;
    r->firstUpdate = now;
    r->growthFrom = now;
  }
  int64_t rtt = roundTrip > 0 ? DelayBasedClamp64(roundTrip, 10 * kDelayBasedMs, 200 * kDelayBasedMs) : 100 * kDelayBasedMs;
  if (r->standingPending && !DelayBasedStandingCut(r, incomingRate)) r->usage = JEX_DELAY_BASED_NORMAL;
  double incoming = incomingRate;
  double rate = r->rate;
  const bool afterOutage = r->outageEnd != 0 && now - r->outageEnd < kDelayBasedOutageHold;
  if (r->usage == JEX_DELAY_BASED_OVERUSE && afterOutage) {
    // The burst the outage held draining: the rate the path carried
    // before it holds until the delays are measured again.
    r->lastChange = now;
  } else if (r->usage == JEX_DELAY_BASED_OVERUSE) {
    bool due = r->lastDecrease == 0 || now - r->lastDecrease >= rtt ||
               (incoming > 0 && incoming < rate / 2);
    if (due) {
      if (incoming > 0) {
        // The capacity the path showed, averaged over the overuses, with
        // its normalised variance: near it the rate grows additively.
        // In kbit/s: the variance is normalised by the capacity, so that
        // its deviation, sqrt(variance x capacity), is a few percent of it.
        double alpha = 0.05, x = incoming / 1000;
        if (r->capacity <= 0) {
          r->capacity = incoming;
        } else {
          double capacity = r->capacity / 1000;
          // Far from the average (the path changed): start it again.
          if (fabs(r->capacity - incoming) > 3 * DelayBasedDeviation(r)) {
            r->capacity = incoming;
          } else {
            double error = capacity - x;
            r->capacityVariance = DelayBasedClamp(
                (1 - alpha) * r->capacityVariance + alpha * error * error / (capacity > 1 ? capacity : 1),
                0.4, 2.5);
            r->capacity = ((1 - alpha) * capacity + alpha * x) * 1000;
          }
        }
        r->carried = r->capacity;
      }
      // 85 % of what arrives, or of the capacity when more arrives than
      // the rate (the sender is still coming down to it): never a cut of
      // the rate itself, which would go on while the queue drains and
      // take the rate down to nothing.
      double target = kDelayBasedBeta * (incoming > 0 ? incoming : rate);
      if (target >= rate && r->capacity > 0) target = kDelayBasedBeta * r->capacity;
      if (target < rate) rate = target < kDelayBasedLeastRate ? kDelayBasedLeastRate : target;
      r->lastDecrease = now;
      r->growthFrom = now;
      r->lastChange = now;
      r->cameBack = 0;
    }
  } else if (r->usage == JEX_DELAY_BASED_UNDERUSE) {
    // A queue draining: what arrives now is the queue, not the path.
    r->lastChange = now;
  } else {
    double dt = (double)DelayBasedClamp64(now - r->lastChange, 0, kDelayBasedSecond) / kDelayBasedSecond;
    double deviation =
        r->capacity > 0 ? sqrt(r->capacityVariance * r->capacity / 1000) * 1000 : 0;
    // More arriving than the capacity showed, or a rate grown well past it
    // without overuse (a sender that keeps under its rate never makes the
    // first): the path changed, and the rate grows multiplicatively again.
    if (r->capacity > 0 &&
        (incoming > r->capacity + 3 * deviation || rate > r->capacity + 6 * deviation))
      r->capacity = -1;
    // A quarter more arriving than the path carried at its last overuses is
    // a path that changed (a capacity that came back after a fall), not an
    // average measured a little low: the rate then looks for the new one at
    // its fastest at once, as after a long spell without a queue. Counted
    // from the last fall alone, it would start at 8 % a second, and a fall
    // the old capacity's last overuse made shortly before would keep it
    // there for seconds while the path stood mostly idle. The deviation
    // alone is no such margin: an average measured a little under a path
    // that did not change passes it, and growth at its fastest fills the
    // queue again. Nor is the quarter alone on a narrow path: there what
    // arrived at an overuse is a few packets' count, a quarter more is
    // within its noise, and growing at 60 % a second from it can take a
    // 250 kbit/s path's rate to 1.3 times its capacity within a second,
    // the queue full and dropping. And what arrives over the path's rate
    // while a queue stands is that queue draining (a token bucket's burst
    // let go at once), not a capacity.
    const bool calm = r->standingQueue < DelayBasedCalm(r) + kDelayBasedCarried;
    if (r->carried > 0 && incoming > r->carried * kDelayBasedChanged &&
        incoming > r->carried + 3 * kDelayBasedCountNoise && calm) {
      r->carried = -1;
      r->growthFrom = now - kDelayBasedGrowthFull;
      r->cameBack = 1;
    }
    if (r->capacity > 0) {
      // Near the capacity: about one packet per response time.
      double responseMs = (double)rtt / kDelayBasedMs + 100;
      double frameBits = rate / 30;
      double packets = ceil(frameBits / (1200 * 8));
      double packetBits = packets > 0 ? frameBits / packets : 1200 * 8;
      double perSecond = packetBits * 1000 / responseMs;
      if (perSecond < 4000) perSecond = 4000;
      rate += perSecond * dt;
    } else {
      // Far from it (or none known): multiplicative, 8 % a second at first
      // and faster the longer the path has taken it without a queue, so
      // that a path whose capacity came back is filled within seconds.
      double full = (double)kDelayBasedGrowthFull / kDelayBasedSecond;
      double since = (double)(now - r->growthFrom) / kDelayBasedSecond;
      double percent = 8 * (1 + 4 * DelayBasedClamp(since, 0, full) / full);
      if (r->cameBack && percent < kDelayBasedCameBackGrowth) percent = kDelayBasedCameBackGrowth;
      // Before the path's first overuse nothing is known of it: the rate
      // grows from its modest start as fast as a sender's start does, so
      // that a wide path is filled within a few seconds all the same.
      if (r->lastDecrease == 0 && percent < kDelayBasedStartGrowth)
        percent = kDelayBasedStartGrowth;
      rate *= pow(1 + percent / 100, dt);
    }
    // What arrives with no queue to speak of, the path carries: a sender
    // above the rate shows a rate that is too low. (What arrives while a
    // queue drains is the queue's, not the path's.)
    if (incoming > rate && calm) rate = incoming;
    // Never far above what arrives: a sender that does not use the rate
    // gives no evidence for more.
    if (incoming > 0) {
      double most = 1.5 * incoming + kDelayBasedProbeRoom;
      if (rate > most) rate = most > r->rate ? most : r->rate;
    }
    r->lastChange = now;
  }
  r->rate = rate > 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)rate;
  return r->rate;
}

uint32_t JexDelayBasedRateGet(const JexDelayBasedRate* r) { return r->rate; }

int64_t JexDelayBasedRateGetQueuingDelay(const JexDelayBasedRate* r) { return r->queuingDelay; }

int64_t JexDelayBasedRateGetStandingQueue(const JexDelayBasedRate* r) { return r->standingQueue; }

}  // extern "C"

// The media session's bandwidth allocation: the REMB conversion, the delay
// penalty and the split between interactive and non-interactive video.
#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientsender.h"
#include "jex/client/jexcodecplugin.h"
#include "jex/os/jextime.h"
#include "jex/packetcache/jexrtpresendbudget.h"

#include <cmath>

extern "C" {

void JexClientMediaSessionSetMaxSendBandwidth(JexClientMediaSession* s, uint32_t bps) {
  if (bps == s->maxSendBandwidth) return;
  s->maxSendBandwidth = bps;
  JexClientMediaSessionReallocateBandwidth(s);
  JEX_LOG_DEBUG(JexClientBw, "max TX bandwidth %u set", bps);
}

uint32_t JexClientMediaSessionDelayPenaltyPercent(uint64_t delayMs) {
  static const uint64_t kPoints[][2] = {{1, 5},   {2, 10},  {5, 20},  {30, 30},
                                        {50, 50}, {60, 60}, {90, 75}, {100, 100}};
  uint64_t b = delayMs > UINT64_MAX / 100 ? 100 : delayMs * 100 / 1000;
  if (b > 100) b = 100;
  if (b <= 1) return 5;
  for (size_t i = 1; i < sizeof kPoints / sizeof kPoints[0]; ++i) {
    if (b > kPoints[i][0]) continue;
    uint64_t x0 = kPoints[i - 1][0], y0 = kPoints[i - 1][1];
    uint64_t x1 = kPoints[i][0], y1 = kPoints[i][1];
    return (uint32_t)(y0 + (y1 - y0) * (b - x0) / (x1 - x0));
  }
  return 100;
}

void JexClientMediaSessionSplitVideoBandwidth(uint32_t rate, uint32_t sumMinInteractive,
                                              bool hasInteractive, bool hasNonInteractive,
                                              uint32_t quality, int64_t delayMs,
                                              uint64_t* previousDelay, uint32_t* interactive,
                                              uint32_t* nonInteractive) {
  if (!hasInteractive || !hasNonInteractive) {
    *interactive = hasInteractive ? rate : 0;
    *nonInteractive = hasNonInteractive ? rate : 0;
    return;
  }
  if (rate < sumMinInteractive) {
    *nonInteractive = rate / 5;
    *interactive = (uint32_t)(4ull * rate / 5);
    return;
  }
  uint32_t base = (uint32_t)((uint64_t)rate * 60 / 100);
  uint64_t d = delayMs < 0 ? 0 : (uint64_t)delayMs;
  if (d == 0) d = *previousDelay * 50 / 100;
  *previousDelay = d;
  uint64_t pct;
  if (d == 0)
    pct = 0;
  else if (delayMs == INT64_MAX || quality < 3)
    pct = 100;
  else
    pct = JexClientMediaSessionDelayPenaltyPercent(d);
  uint32_t x = (uint32_t)((uint64_t)(rate - base) * pct / 100);
  *interactive = rate - x;
  *nonInteractive = x > 0 ? x : 1000;
}

uint32_t JexClientMediaSessionSenderMaxBitRate(uint32_t maxEncodeBitRate, uint32_t percent,
                                               uint32_t preferredBitRate) {
  if (maxEncodeBitRate != 0xFFFFFFFFu) return maxEncodeBitRate;
  // -1 means no encoder: nothing to scale.
  if (preferredBitRate == 0xFFFFFFFFu) return 0;
  uint64_t v = (uint64_t)percent * preferredBitRate / 100;
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)v;
}

uint32_t JexClientMediaSessionCalcTotalBandwidthFromRemb(JexClientMediaSession* s, float remb) {
  // A REMB is the receiver's estimate of everything that may reach it on
  // the path: every stream it names, audio and packet headers included.
  // Taken as the video's payload alone, with the audio and an estimate of
  // the headers added on top, the session sent more than the path takes
  // and kept a queue standing at its bottleneck. The allocation takes the
  // audio and the headers out of this total.
  if (!(remb >= 0.0f)) return 0;
  uint32_t result = remb >= 4294967296.0f ? 0xFFFFFFFFu : (uint32_t)remb;
  // Said at a change of more than a tenth since the last line, at most
  // once a second: a router's REMB comes several times a second.
  const int64_t now = JexTimeGetCurrentMonotonicTime();
  const uint64_t logged = __atomic_load_n(&s->rembLogged, __ATOMIC_RELAXED);
  int64_t at = __atomic_load_n(&s->rembLoggedAt, __ATOMIC_RELAXED);
  const uint64_t change = result > logged ? result - logged : logged - result;
  if ((at == 0 || (change * 10 > logged && now - at >= JEX_TIME_NANOSECONDS_PER_SECOND)) &&
      __atomic_compare_exchange_n(&s->rembLoggedAt, &at, now, false, __ATOMIC_RELAXED,
                                  __ATOMIC_RELAXED)) {
    __atomic_store_n(&s->rembLogged, result, __ATOMIC_RELAXED);
    JEX_LOG_INFO(JexClientBw, "REMB received with total media bandwidth %u", result);
  }
  return result;
}

bool JexClientMediaSessionSplitClassBitRate(JexClientBitRateShare* shares, JexSizeT count,
                                            uint32_t total) {
  uint64_t sumMax = 0, sumMin = 0, sumUtil = 0;
  std::vector<uint64_t> util(count);
  for (JexSizeT i = 0; i < count; ++i) {
    const JexClientBitRateShare& r = shares[i];
    util[i] = r.encodingActive && r.targBr != 0 ? (uint64_t)r.actBr * 100 / r.targBr : 100;
    sumMax += r.maxBr;
    sumMin += r.minBr;
    sumUtil += util[i] * r.maxBr / 100;
  }
  if (sumMax == 0) return false;
  uint64_t reserve = 0, borrowed = 0;
  for (JexSizeT i = 0; i < count; ++i) {
    JexClientBitRateShare& r = shares[i];
    uint64_t ratio = sumUtil != 0 ? util[i] * r.maxBr / sumUtil : (uint64_t)r.maxBr * 100 / sumMax;
    uint64_t alloc = ratio * total / 100;
    if (r.maxBr < alloc) {
      reserve += alloc - r.maxBr;
      alloc = r.maxBr;
    } else if (alloc < r.minBr && sumMin <= total) {
      borrowed += r.minBr - alloc;
      alloc = r.minBr;
    }
    r.alloc = (uint32_t)alloc;
  }
  for (JexSizeT i = 0; i < count && borrowed != 0; ++i) {
    JexClientBitRateShare& r = shares[i];
    if (r.minBr >= r.alloc) continue;
    uint64_t spare = r.alloc - r.minBr;
    if (borrowed < spare) {
      r.alloc -= (uint32_t)borrowed;
      borrowed = 0;
    } else {
      borrowed -= spare;
      r.alloc = r.minBr;
    }
  }
  for (JexSizeT i = 0; i < count; ++i) {
    JexClientBitRateShare& r = shares[i];
    uint64_t alloc = r.alloc;
    if (alloc < r.maxBr && reserve != 0) {
      if (reserve <= r.maxBr - alloc) {
        alloc += reserve;
        reserve = 0;
      } else {
        reserve -= r.maxBr - alloc;
        alloc = r.maxBr;
      }
    }
    if (alloc < r.minBr) {
      if (r.minBr - alloc < 100) {
        alloc = r.minBr;
      } else if (alloc + reserve < r.minBr) {
        reserve += alloc;
        alloc = 0;
      } else {
        reserve -= r.minBr - alloc;
        alloc = r.minBr;
      }
    }
    r.alloc = (uint32_t)alloc;
  }
  if (count > 1)
    for (JexSizeT i = 0; i < count; ++i)
      shares[i].alloc = (uint32_t)((uint64_t)total * shares[i].percent / 100);
  return true;
}

int JexClientMediaSessionPauseChange(uint32_t alloc, uint32_t minBr, bool paused) {
  if (alloc < minBr && !paused) return 1;
  if (alloc >= minBr && paused) return -1;
  return 0;
}


}  // extern "C"

namespace {

void ReportPaused(JexClientMediaSession* s, JexClientSender* sender, bool paused) {
  if (s->onEncoderPausedChanged == nullptr || !JexCallbackGuardEnter(&s->callbackGuard)) return;
  s->onEncoderPausedChanged(s, JexStringGetCStr(&sender->source->id), paused, s->userData);
  JexCallbackGuardLeave(&s->callbackGuard);
}

}  // namespace

extern "C" {

void JexClientMediaSessionSetTargetEncodeBitRate(JexClientMediaSession* s, int dt,
                                                 uint32_t total) {
  if (dt < 0 || dt >= JEX_CLIENT_DELAYCLASS_COUNT) return;
  std::vector<JexClientSender*> senders;
  JexCriticalSectionEnter(&s->localSourceLock);
  s->targetBitRate[dt] = total;
  try {
    for (auto& [id, sender] : s->registry->localSources) {
      if (sender->delayClass != dt || !sender->shown) continue;
      senders.push_back(sender);
      JexClientSenderAcquire(sender);
    }
  } catch (...) {
    // Out of memory: the senders collected so far are served.
  }
  JexCriticalSectionLeave(&s->localSourceLock);
  if (total == 0) {
    for (JexClientSender* sender : senders) {
      JexClientSenderSetTargetBitRate(sender, 0);
      if (!sender->paused) {
        JEX_LOG_WARNING(JexClientBitRate,
                        "Pausing encoder for source: %s (dt=%d) because totalBitrate is 0",
                        JexStringGetCStr(&sender->source->id), dt);
        JexClientSenderPause(sender);
        ReportPaused(s, sender, true);
      }
      JEX_LOG_DEBUG(JexClientBitRate, "Bit rate set to 0 (out of %u kbps) on source %s [%s]", 0u,
                    JexStringGetCStr(&sender->source->id),
                    JexStringGetCStr(&sender->source->name));
      JexClientSenderRelease(sender);
    }
    return;
  }
  std::vector<JexClientBitRateShare> shares;
  try {
    shares.resize(senders.size());
  } catch (...) {
    shares.clear();
  }
  for (JexSizeT i = 0; i < shares.size(); ++i) {
    JexClientSender* sender = senders[i];
    // The encoder is asked now, as the reallocation asked it for the class
    // total: what it answered when it was installed, before its first
    // picture told it its size, is its figure for no size at all (a video
    // encoder's preferred rate is then about 110 kbit/s), and would cap the
    // sender there for the whole call. A sender without an encoder keeps
    // the figures it was last given.
    // Under the sender's lock: a source stopping on another thread drops
    // the encoder and resets both.
    JexCriticalSectionEnter(&sender->lock);
    uint32_t minBr = sender->minBitRate, preferred = sender->preferredBitRate;
    uint32_t current = sender->targetBitRate;
    JexCriticalSectionLeave(&sender->lock);
    if (void* encoder = JexClientSenderGetEncoder(sender)) {
      JexCodecPlugInRelease(encoder);
      uint32_t maxRange = 0;
      JexClientSenderGetBitRateRange(sender, &minBr, &maxRange);
      preferred = JexClientSenderGetPreferredBitRate(sender);
    }
    shares[i] = {minBr,
                 JexClientMediaSessionSenderMaxBitRate(sender->maxEncodeBitRate, 100, preferred),
                 0, current, false, 50, 0};
  }
  if (!shares.empty() &&
      JexClientMediaSessionSplitClassBitRate(shares.data(), shares.size(), total)) {
    for (JexSizeT i = 0; i < shares.size(); ++i) {
      JexClientSender* sender = senders[i];
      const JexClientBitRateShare& r = shares[i];
      int change = JexClientMediaSessionPauseChange(r.alloc, r.minBr, sender->paused);
      const char* id = JexStringGetCStr(&sender->source->id);
      if (change > 0) {
        JEX_LOG_WARNING(JexClientBitRate,
                        "Pausing encoder for source: %s (dt=%d) because there aren't enough "
                        "bits. need: %u, avail: %u, total bitrate: %u",
                        id, dt, r.minBr, r.alloc, total);
        JexClientSenderPause(sender);
        ReportPaused(s, sender, true);
      } else if (change < 0) {
        JEX_LOG_WARNING(JexClientBitRate,
                        "Resuming encoder for source: %s (dt=%d) because there ARE enough bits. "
                        "need: %u, avail: %u, total bitrate: %u",
                        id, dt, r.minBr, r.alloc, total);
        JexClientSenderResume(sender);
        ReportPaused(s, sender, false);
      }
      JexClientSenderSetTargetBitRate(sender, r.alloc);
      JEX_LOG_DEBUG(JexClientBitRate, "Bit rate set to %4u kbps (out of %4u) on source %s [%s]",
                    r.alloc / 1000, total / 1000, id, JexStringGetCStr(&sender->source->name));
    }
  }
  for (JexClientSender* sender : senders) JexClientSenderRelease(sender);
}

}  // extern "C"

namespace {

const int64_t kReallocationPeriod = 100000000;  // ns
// The pacer's rate over the loss-based rate.
const uint64_t kPacingFactor = 2;
const int64_t kMillisecond = 1000000;
// A video packet's payload, and the least the share counts it to carry on
// the wire beyond it: IPv4 and UDP (28 bytes), the RTP header (12), its
// extension block (about 16) and the SRTP authentication tag (10). The rate
// the path takes counts them. A connection whose packets carry more (IPv6,
// a TURN channel, a longer tag, more header elements) is counted at what
// they carry; one whose packets carry less is not counted under this: the share
// takes each packet as a full 1,100 bytes, while the pictures at the rates
// where the headers matter leave in smaller ones, each with all of them.
const uint64_t kLeastPacketOverhead = 66;
const uint64_t kVideoPacketPayload = 1100;
// The audio's part of the path: a kAudioShare'th of it, within the audio
// encoders' range.
const uint64_t kAudioShare = 8;
// Before the peer's first feedback: the rate the session starts at, how
// much it grows a second, and for how long it limits at all while the
// receivers report no run of loss.
const uint32_t kStartRate = 300000;
const double kStartGrowth = 1.4;
const double kStartHoldSeconds = 10;
// How long after the peer's first feedback what the session sends may still
// be climbing from the start rate, below what its senders could use.
const int64_t kStartClimb = 3000000000;
// The own leg's measure from the next hop's answers: a window holds at
// least kLegWindow of arrivals and kLegLeastPackets packets. Its leg is
// full when what arrived of it came at less than kLegFullPercent of the
// rate it was sent at, the losses counted, while even its least delay
// stood kLegStanding over the least the leg has shown: the leg's queue
// grew or dropped all through it. A lossy path's packets come at the
// least delay, and a camera's key picture queues on a wide leg for a few
// packets' time; a queue that stands gives what the leg carries.
const int64_t kLegWindow = 150 * kMillisecond;
const uint32_t kLegLeastPackets = 8;
const uint32_t kLegMostPackets = 4096;
const double kLegFullPercent = 95;
const int64_t kLegStanding = 30 * kMillisecond;
// A limit is kLegHeldPercent of what arrived, never under kLegLeast
// (bit/s) whatever the hop reports: the audio and a camera at its least
// go on.
const uint64_t kLegHeldPercent = 90;
const uint32_t kLegLeast = 64000;
// A limit of the measure's grows kLegGrowth a second, as an estimate near
// the capacity it measured does, and is gone kLegLimitHold after it was
// last set: a leg that carries more again lets it go within seconds.
const double kLegGrowth = 1.08;
const int64_t kLegLimitHold = 4000 * kMillisecond;

// One local sender as the reallocation sees it (a use held).
uint64_t Min(uint64_t a, uint64_t b) { return a < b ? a : b; }

// Per delay class: the shown senders and their maximum bit rates, and the
// encoder ranges of every sender.
struct ClassFigures {
  uint64_t count[JEX_CLIENT_DELAYCLASS_COUNT] = {}, maxBr[JEX_CLIENT_DELAYCLASS_COUNT] = {};
  uint64_t sumMin[JEX_CLIENT_DELAYCLASS_COUNT] = {}, sumMax[JEX_CLIENT_DELAYCLASS_COUNT] = {};
  // The most any shown video sender's packets carry beside their payload
  // (its connection's form and elements); 0 when none has a connection.
  uint64_t videoPacketOverhead = 0;
};

// The senders with a use taken each, under the local-source lock; on
// running out of memory the ones collected so far.
std::vector<JexClientSender*> SnapshotSenders(JexClientMediaSession* s) {
  std::vector<JexClientSender*> all;
  JexCriticalSectionEnter(&s->localSourceLock);
  try {
    all.reserve(s->registry->localSources.size());
    for (auto& [id, sender] : s->registry->localSources) {
      all.push_back(sender);
      JexClientSenderAcquire(sender);
    }
  } catch (...) {
  }
  JexCriticalSectionLeave(&s->localSourceLock);
  return all;
}

void CollectClassFigures(JexClientMediaSession* s, ClassFigures* out) {
  for (JexClientSender* sender : SnapshotSenders(s)) {
    uint32_t minBr = 0, maxRange = 0;
    JexClientSenderGetBitRateRange(sender, &minBr, &maxRange);
    uint32_t maxBr = JexClientMediaSessionSenderMaxBitRate(
        sender->maxEncodeBitRate, 100, JexClientSenderGetPreferredBitRate(sender));
    int k = sender->delayClass;
    bool shown = sender->shown;
    const uint64_t overhead = shown && (k == 1 || k == 2) ? JexClientSenderGetPacketOverhead(sender)
                                                          : 0;
    JexClientSenderRelease(sender);
    if (k < 0 || k >= JEX_CLIENT_DELAYCLASS_COUNT) continue;
    out->videoPacketOverhead = std::max(out->videoPacketOverhead, overhead);
    out->sumMin[k] += minBr;
    out->sumMax[k] += maxRange;
    if (!shown) continue;
    ++out->count[k];
    out->maxBr[k] += maxBr;
  }
}

// Whether a sender has sent since its last reset.
bool IsActive(JexClientSender* sender) {
  if (!sender->built) return false;
  JexCriticalSectionEnter(&sender->lock);
  bool active = sender->active;
  JexCriticalSectionLeave(&sender->lock);
  return active;
}

// Whether a shown camera or share has not sent since its last reset.
bool VideoYetToSend(JexClientMediaSession* s) {
  bool waiting = false;
  for (JexClientSender* sender : SnapshotSenders(s)) {
    if ((sender->delayClass == 1 || sender->delayClass == 2) && sender->shown && !IsActive(sender))
      waiting = true;
    JexClientSenderRelease(sender);
  }
  return waiting;
}

// The sum of a figure over the active senders of a source type, 32 bits
// wrapping as the figures add up.
uint32_t SumActive(JexClientMediaSession* s, int32_t sourceType,
                   uint32_t (*figure)(JexClientSender*)) {
  uint32_t sum = 0;
  for (JexClientSender* sender : SnapshotSenders(s)) {
    if (sender->source->type == sourceType && IsActive(sender)) sum += figure(sender);
    JexClientSenderRelease(sender);
  }
  return sum;
}

// The pacer's queuing delay of a tolerance's normal packets, ms; INT64_MAX
// when it knows none.
int64_t DelayMs(JexClientMediaSession* s, uint32_t tolerance, int64_t now) {
  int64_t d = JexLeakyBucketGetLeakyBucketDelay(&s->shaper, tolerance, JEX_LEAKY_BUCKET_NORMAL, now);
  if (d == INT64_MAX || d < 0) return d < 0 ? 0 : INT64_MAX;
  return d / kMillisecond;
}

uint32_t Kbps(uint64_t v) { return (uint32_t)(v / 1000); }

void ReallocationExpired(JexTimer* timer, void* data) {
  auto* s = static_cast<JexClientMediaSession*>(data);
  JexClientMediaSessionReallocateBandwidth(s);
  (void)JexTimerStart(timer, kReallocationPeriod);
}

// The limits of the path beyond the session: the next hop's REMB of a leg
// beyond it and the measure of the session's own leg to it.
uint32_t PathLimit(JexClientMediaSession* s) {
  return std::min(JexClientMediaSessionGetPathLimit(s), JexClientMediaSessionGetLegLimit(s));
}

// Whether what the session sends is still its start: before the peer's
// first feedback, and while it climbs from the start rate just after.
bool Starting(JexClientMediaSession* s, int64_t now);

// Whether the peer's congestion feedback has come (the send estimate
// set, else the estimator fed), fedFrom marked the first time it has.
// Until it has, the estimator's local rate holds only what the senders
// announced, not a measurement of the path: it limits nothing yet.
bool Fed(JexClientMediaSession* s, bool set) {
  if (!set && (s->aba == nullptr || !__atomic_load_n(&s->estimatorFed, __ATOMIC_ACQUIRE)))
    return false;
  if (__atomic_load_n(&s->fedFrom, __ATOMIC_ACQUIRE) == 0) {
    int64_t none = 0;
    (void)__atomic_compare_exchange_n(&s->fedFrom, &none, JexTimeGetCurrentMonotonicTime(), false,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
  return true;
}

// The estimate from the peer's feedback alone (REMB or ALBR, else the
// estimator's delay-based local rate), before the reported loss limits it,
// under `limit`, the path's (PathLimit); 0xFFFFFFFF before any feedback
// (*fed, when given, says which).
uint32_t FeedbackEstimateUnder(JexClientMediaSession* s, uint32_t limit, bool* fed = nullptr) {
  JexCriticalSectionEnter(&s->localSourceLock);
  bool set = s->sendEstimateSet;
  uint32_t estimate = s->sendEstimate;
  JexCriticalSectionLeave(&s->localSourceLock);
  const bool came = Fed(s, set);
  if (fed != nullptr) *fed = came;
  if (!came) return 0xFFFFFFFFu;
  // The next hop's REMB of a leg beyond it limits whichever it is.
  return std::min(set ? estimate : JexAbaGetLocalRate(s->aba), limit);
}

// The same under the path's limit as it is now.
uint32_t FeedbackEstimate(JexClientMediaSession* s, bool* fed = nullptr) {
  bool came = false;
  uint32_t estimate = FeedbackEstimateUnder(s, 0xFFFFFFFFu, &came);
  if (fed != nullptr) *fed = came;
  return came ? std::min(estimate, PathLimit(s)) : estimate;
}

// The estimate the session sends by: the peer's, or before its first
// feedback a start rate that grows while the session sends, never above
// the next hop's limit (before the session sends too). A start with
// no limit at all put a camera's first pictures and the audio's most on a
// narrow path at once, and the bottleneck's queue dropped a hundred
// packets and more before the first feedback came; the receiver's estimate
// grows from the same start at least as fast. A peer that never gives
// feedback is not held by it for long while its reports show no loss; a
// run of loss they report starts the start rate again at every report
// (JexClientMediaSessionOnReportedLoss).
uint32_t DelayBasedEstimate(JexClientMediaSession* s) {
  const uint32_t limit = PathLimit(s);
  bool fed = false;
  uint32_t estimate = FeedbackEstimateUnder(s, limit, &fed);
  if (fed) return estimate;
  int64_t now = JexTimeGetCurrentMonotonicTime();
  int64_t from = __atomic_load_n(&s->startRateFrom, __ATOMIC_ACQUIRE);
  if (from == 0) {
    if (JexLeakyBucketGetInputRate(&s->shaper, now) == 0) return std::min(kStartRate, limit);
    int64_t none = 0;
    (void)__atomic_compare_exchange_n(&s->startRateFrom, &none, now, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE);
    from = __atomic_load_n(&s->startRateFrom, __ATOMIC_ACQUIRE);
  }
  double seconds = (double)(now - from) / 1e9;
  if (seconds >= kStartHoldSeconds) return limit;
  double rate = kStartRate * pow(kStartGrowth, seconds < 0 ? 0 : seconds);
  return std::min(rate >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)rate, limit);
}

bool Starting(JexClientMediaSession* s, int64_t now) {
  JexCriticalSectionEnter(&s->localSourceLock);
  const bool set = s->sendEstimateSet;
  JexCriticalSectionLeave(&s->localSourceLock);
  const bool fed = Fed(s, set);
  const int64_t fedFrom = __atomic_load_n(&s->fedFrom, __ATOMIC_ACQUIRE);
  return !fed || (fedFrom != 0 && now - fedFrom < kStartClimb);
}

}  // namespace

extern "C" {

// The start rate and the peer's first estimates are guesses of the path,
// not measures: a camera started at 300 kbit/s into a 250 kbit/s leg, and
// a receiver's estimate climbing from its own start said 400 and more of
// a leg that carried 250, so that the leg's queue dropped a hundred
// packets in the first seconds and stood full for as long. The next hop
// answers every numbered packet from the first, and the spread of the
// arrivals it reports against that of the sending is what the leg carries.
void JexClientMediaSessionMeasureLeg(JexClientMediaSession* s,
                                     const JexRtcpRtpfbTransportCc* feedback) {
  if (s->aba == nullptr) return;
  const int64_t now = JexTimeGetCurrentMonotonicTime();
  const bool open = Starting(s, now) || JexClientMediaSessionGetLegLimit(s) != 0xFFFFFFFFu;
  uint32_t limit = 0;
  // The answers are read under the window's lock (the estimator's is taken
  // after it): a change of path meanwhile leaves none of the old path's in
  // the window it starts afresh.
  JexCriticalSectionEnter(&s->ownLegLock);
  JexAbaHopMeasure m = {};
  if (!JexAbaMeasureTransportCc(s->aba, feedback, &m)) {
    JexCriticalSectionLeave(&s->ownLegLock);
    return;
  }
  JexAbaHopMeasure* w = &s->legWindow;
  if (w->received + w->lost == 0) {
    *w = m;
  } else {
    if (m.received > 0) {
      w->firstArrival = w->received > 0 ? std::min(w->firstArrival, m.firstArrival) : m.firstArrival;
      w->lastArrival = w->received > 0 ? std::max(w->lastArrival, m.lastArrival) : m.lastArrival;
      w->leastDelay = w->received > 0 ? std::min(w->leastDelay, m.leastDelay) : m.leastDelay;
    }
    w->received += m.received;
    w->lost += m.lost;
    w->bytes += m.bytes;
    w->lostBytes += m.lostBytes;
    w->firstSend = std::min(w->firstSend, m.firstSend);
    w->lastSend = std::max(w->lastSend, m.lastSend);
  }
  if (m.received > 0 && (!s->legDelayKnown || m.leastDelay < s->legLeastDelay)) {
    s->legLeastDelay = m.leastDelay;
    s->legDelayKnown = true;
  }
  const int64_t spread = w->lastArrival - w->firstArrival;
  const int64_t sending = w->lastSend - w->firstSend;
  // A hop whose times never spread (a broken clock) fills no window for
  // ever: a window of that many packets is judged by none.
  if (w->received + w->lost >= kLegMostPackets && spread < kLegWindow) *w = JexAbaHopMeasure{};
  if (w->received >= kLegLeastPackets && spread >= kLegWindow && sending > 0) {
    // The first packet's bytes arrived before the spread began.
    const double arrived = 8e9 * (double)w->bytes * (w->received - 1) / w->received / (double)spread;
    const uint32_t reported = w->received + w->lost;
    const double sent =
        8e9 * (double)(w->bytes + w->lostBytes) * (reported - 1) / reported / (double)sending;
    const bool full = arrived * 100 < sent * kLegFullPercent &&
                      w->leastDelay - s->legLeastDelay >= kLegStanding;
    if (full && open) {
      const double held = arrived * kLegHeldPercent / 100;
      limit = held >= 4294967294.0 ? 0xFFFFFFFEu : held <= kLegLeast ? kLegLeast : (uint32_t)held;
      s->legLimit = limit;
      s->legLimitAt = now;
    }
    *w = JexAbaHopMeasure{};
  }
  JexCriticalSectionLeave(&s->ownLegLock);
  if (limit == 0) return;
  if (!__atomic_exchange_n(&s->legLimitLogged, true, __ATOMIC_RELAXED))
    JEX_LOG_INFO(JexClientBw,
                 "The next hop's answers show a queue on the own leg: the send-side estimate "
                 "is held at %u bit/s, nine tenths of what the leg carries",
                 limit);
  JexClientMediaSessionReallocateBandwidth(s);
}

void JexClientMediaSessionRestartLegMeasure(JexClientMediaSession* s) {
  if (s->aba == nullptr) return;
  JexCriticalSectionEnter(&s->ownLegLock);
  const bool known = s->legDelayKnown;
  s->legWindow = JexAbaHopMeasure{};
  s->legLeastDelay = 0;
  s->legDelayKnown = false;
  JexAbaRestartHopMeasure(s->aba);
  JexCriticalSectionLeave(&s->ownLegLock);
  if (known)
    JEX_LOG_DEBUG(JexClientBw,
                  "The media's path changed: the own leg's least delay is measured again");
}

uint32_t JexClientMediaSessionGetLegLimit(JexClientMediaSession* s) {
  // The limit and its time together, as the window that set them left them.
  JexCriticalSectionEnter(&s->ownLegLock);
  const int64_t at = s->legLimitAt;
  const uint32_t held = s->legLimit;
  JexCriticalSectionLeave(&s->ownLegLock);
  if (at == 0) return 0xFFFFFFFFu;
  const int64_t since = JexTimeGetCurrentMonotonicTime() - at;
  if (since >= kLegLimitHold) return 0xFFFFFFFFu;
  const double growth = pow(kLegGrowth, since < 0 ? 0 : (double)since / 1e9);
  const double limit = held * growth;
  return limit >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)limit;
}

uint64_t JexClientMediaSessionPacingRate(JexClientMediaSession* s) {
  // The start rate before the peer's first feedback bounds what the
  // encoders are given, not the pacer: a camera's first key picture is made
  // before any target reaches its encoder, at the whole picture's size, and
  // held to the start rate it waited half a second in the pacer while the
  // pictures after it were left out. The next hop's estimate of the leg
  // beyond it is a measure of the path, not a guess: it holds the pacer
  // from the moment it comes, fed or not. Left out until the estimator's
  // first feedback, the pacer sent what the encoders had made at the
  // start rate's growth into a leg the next hop had measured at a third
  // of it, for the second the encoders took to come down to their new
  // target, and the leg's queue dropped hundreds of packets.
  const uint32_t limit = PathLimit(s);
  uint64_t paced = Min(Min(s->maxSendBandwidth, s->remoteBandwidth),
                       Min(FeedbackEstimateUnder(s, limit), limit));
  // The loss the receivers report lowers what the encoders are given, and
  // the pacer carries the cut with room to drain: held at the cut itself,
  // every key frame and every round of repairs would queue behind the
  // encoders' own output, the queue's delay would stall and pause the
  // camera; at twice the cut a burst leaves within a frame or two while
  // the send rate still follows the encoders down.
  uint32_t loss = s->aba != nullptr ? JexAbaGetLossBasedRate(s->aba) : JEX_ABA_RATE_UNSET;
  if (loss != JEX_ABA_RATE_UNSET) paced = Min(paced, kPacingFactor * loss);
  return paced;
}

uint32_t JexClientMediaSessionGetSendBandwidthEstimate(JexClientMediaSession* s) {
  uint32_t estimate = DelayBasedEstimate(s);
  if (s->aba == nullptr) return estimate;
  return std::min(estimate, JexAbaGetLossBasedRate(s->aba));
}

void JexClientMediaSessionOnReportedLoss(JexClientMediaSession* s, uint32_t fractionLost,
                                         int64_t time) {
  if (fractionLost != 0) __atomic_store_n(&s->probeLossAt, time, __ATOMIC_RELEASE);
  if (s->aba == nullptr) return;
  // The round trip the reports measure (the longest of the connections'):
  // one well above its least shows a queue on the path to the loss-based
  // side, which a full drop-tail queue keeps from the delay-based estimate.
  // The checks ICE made on the path count towards the least: a call that
  // fills a queue from its first second measures no other round trip.
  int64_t roundTrip = 0, checked = INT64_MAX;
  JexCriticalSectionEnter(&s->connectionLock);
  for (auto& e : s->registry->connections) {
    JexTime rtt = __atomic_load_n(&e.connection->session.rtcp.smoothedRtt, __ATOMIC_RELAXED);
    if (rtt != INT64_MAX && rtt / 8 > roundTrip) roundTrip = rtt / 8;
    int64_t path = JexMediaConnectionGetPathRoundTrip(e.connection);
    if (path > 0 && path < checked) checked = path;
  }
  JexCriticalSectionLeave(&s->connectionLock);
  if (checked != INT64_MAX) JexAbaReportedRoundTrip(s->aba, checked, time);
  JexAbaReportedRoundTrip(s->aba, roundTrip, time);
  // A run of loss starts from what the session sends. Before a shown
  // camera or share has sent, that is the other streams' rate and the
  // figure a video encoder is given before its first picture tells it its
  // size (about 110 kbit/s), and the loss is only that of the streams
  // already going: a run started there would hold the video near that
  // figure, at half of it at the least, for as long as the loss lasts. So
  // such a report starts nothing, unless the peer's estimate bounds the
  // start; the first report after the video sends does. A run may start
  // from the targets as the encoders' figures give them now: a camera that
  // has just sent its first picture still has the target it was given
  // before it until the next periodic allocation.
  if (JexAbaGetLossBasedRate(s->aba) == JEX_ABA_RATE_UNSET) {
    if (FeedbackEstimate(s) == 0xFFFFFFFFu && VideoYetToSend(s)) return;
    JexClientMediaSessionReallocateBandwidth(s);
  }
  // Loss alone never takes the rate below what lets every sender go on at
  // its minimum, with as much again for the repair of what is lost and
  // the pacer's backlog: a camera paused for loss would send nothing.
  ClassFigures f;
  CollectClassFigures(s, &f);
  uint64_t least = 0;
  for (uint64_t m : f.sumMin) least += m;
  least = least > 0x7FFFFFFFu ? 0xFFFFFFFFu : least * 2;
  // What the session sends: the targets the last allocation gave, or the
  // pacer's measure when more goes out (repair). A measure alone would hold
  // a camera still ramping up, or sending less than it may, at that figure.
  uint64_t sent = JexClientMediaSessionGetTotalSendRate(s), aimed = 0;
  JexCriticalSectionEnter(&s->localSourceLock);
  for (uint32_t t : s->targetBitRate) aimed += t;
  JexCriticalSectionLeave(&s->localSourceLock);
  if (aimed > sent) sent = aimed;
  // A run of loss counts from no more than the shown senders could use at
  // all, as their encoders figure it now: a run that started as a camera
  // sent its first pictures began at the figure its encoder gave then, half
  // again the one its size settles at within a second, and its floor, half
  // of where it began, held the rate there for as long as the loss lasted.
  uint64_t wanted = 0;
  for (uint64_t m : f.maxBr) wanted += m;
  JexAbaCapLossRun(s->aba, (uint32_t)Min(wanted, 0xFFFFFFFFu));
  // Before the peer's first feedback the session sends at its start rate,
  // not at what it would: a run of loss counted from that held the rate at
  // half the start for as long as the loss lasted. It counts from what the
  // senders could use, as it would with no start rate, until the peer's
  // estimate shows whether the path carries half of that; where it does
  // not, the run counts from what is sent by then. So does a run that
  // begins in the first seconds after the feedback, while what is sent
  // still climbs from the start rate: which report came first decided
  // where it began, and a run begun just after held a wide path with
  // random loss at two thirds of the rate the one begun just before did.
  bool fed = false;
  uint32_t feedback = FeedbackEstimate(s, &fed);
  // (Only where there was a start rate: a session that had the peer's
  // estimate before it sent sends what it would from the first.)
  const int64_t fedFrom = __atomic_load_n(&s->fedFrom, __ATOMIC_ACQUIRE);
  const bool started = __atomic_load_n(&s->startRateFrom, __ATOMIC_ACQUIRE) != 0;
  const bool climbing = !fed || (started && fedFrom != 0 && time - fedFrom < kStartClimb);
  const bool unsent = climbing && wanted > sent;
  // Only the report that starts the run gives the senders' figure as the
  // rate sent; the run's later reports give what is sent, so that a run
  // with no feedback ever to confirm its start counts from that in the end
  // (held at half of what the senders could use, a camera behind a
  // 500 kbit/s drop-tail leg sent 830 kbit/s and lost half of it).
  const bool running = JexAbaGetLossBasedRate(s->aba) != JEX_ABA_RATE_UNSET;
  if (!fed && unsent && !running) sent = wanted;
  const uint32_t sent32 = sent > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sent;
  const uint32_t wanted32 = wanted > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)wanted;
  uint32_t before = JexClientMediaSessionGetSendBandwidthEstimate(s);
  if (unsent)
    (void)JexAbaReportedLossAtWantedRate(s->aba, fractionLost, feedback, sent32, wanted32,
                                         (uint32_t)least, time);
  else
    (void)JexAbaReportedLoss(s->aba, fractionLost, feedback, sent32, (uint32_t)least, time);
  // With no feedback from the peer the start rate is all that stands
  // between the senders and the path beside the loss: while the receivers
  // report a run of loss it starts again from its first figure at every
  // report, and lets the senders grow only once the run is over. Grown
  // past its hold, or to what the senders could use, it sent them at
  // their encoders' most into a path that lost half of it.
  if (!fed && JexAbaGetLossBasedRate(s->aba) != JEX_ABA_RATE_UNSET)
    __atomic_store_n(&s->startRateFrom, JexTimeGetCurrentMonotonicTime(), __ATOMIC_RELEASE);
  uint32_t after = JexClientMediaSessionGetSendBandwidthEstimate(s);
  if (after == before) return;
  JEX_LOG_DEBUG(JexClientBw, "Send-side estimate %u bit/s after %u/256 reported lost", after,
                fractionLost);
  JexClientMediaSessionReallocateBandwidth(s);
  NotifySendBandwidth_(s, after);
}

void JexClientMediaSessionOnSendEstimate(JexClientMediaSession* s, uint32_t bitRate,
                                         bool reallocate) {
  JexCriticalSectionEnter(&s->localSourceLock);
  s->sendEstimate = bitRate;
  s->sendEstimateSet = true;
  JexCriticalSectionLeave(&s->localSourceLock);
  if (reallocate) JexClientMediaSessionReallocateBandwidth(s);
  JEX_LOG_DEBUG(JexClientBw, "Send-side estimate %u bit/s", bitRate);
  NotifySendBandwidth_(s, bitRate);
}

void NotifySendBandwidth_(JexClientMediaSession* s, uint32_t estimate) {
  std::vector<JexClientListener> listeners;
  JexCriticalSectionEnter(&s->connectionLock);
  try {
    listeners = s->registry->sendBandwidthListeners;
  } catch (...) {
    // Out of memory: nobody is told.
  }
  JexCriticalSectionLeave(&s->connectionLock);
  for (const JexClientListener& l : listeners)
    ((JexClientSendBandwidthListener)l.function)(s, estimate, l.userData);
}

uint32_t JexClientMediaSessionGetReceiveRate(JexClientMediaSession* s, int32_t sourceType) {
  int c = JexClientMediaSessionGetDelayClass(sourceType);
  if (c < 0 || c >= JEX_CLIENT_DELAYCLASS_COUNT) return 0;
  uint64_t rate = JexRateTrackerGetRateAtTime(&s->receiveRate[c], JexTimeGetCurrentMonotonicTime());
  return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)rate;
}

uint32_t JexClientMediaSessionGetSessionReceiveRate(JexClientMediaSession* s) {
  int64_t now = JexTimeGetCurrentMonotonicTime();
  uint64_t rate = 0;
  JexCriticalSectionEnter(&s->connectionLock);
  for (auto& e : s->registry->connections)
    rate += JexRateTrackerGetRateAtTime(&e.connection->receiveRate, now);
  JexCriticalSectionLeave(&s->connectionLock);
  return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)rate;
}

uint32_t JexClientMediaSessionGetReceiveBandwidthEstimate(JexClientMediaSession* s) {
  return s->aba != nullptr ? JexAbaGetRemoteRate(s->aba) : 0xFFFFFFFFu;
}

uint32_t JexClientMediaSessionGetMaxEncoderQuality(JexClientMediaSession* s) {
  std::vector<JexClientSender*> senders;
  JexCriticalSectionEnter(&s->localSourceLock);
  try {
    for (auto& [id, sender] : s->registry->localSources)
      if (sender->source->type == JEX_SOURCETYPE_NoninteractiveVideo) {
        JexClientSenderAcquire(sender);
        senders.push_back(sender);
      }
  } catch (...) {
    // Out of memory: the senders collected so far count.
  }
  JexCriticalSectionLeave(&s->localSourceLock);
  uint32_t best = 0;
  for (JexClientSender* sender : senders) {
    uint32_t level = JexClientSenderGetEncoderLevel(sender);
    if (level > best) best = level;
    JexClientSenderRelease(sender);
  }
  return best;
}

uint32_t JexClientMediaSessionGetInteractiveFrameRate(JexClientMediaSession* s) {
  JexClientSender* first = nullptr;
  JexCriticalSectionEnter(&s->localSourceLock);
  for (auto& [id, sender] : s->registry->localSources)
    if (sender->delayClass == 1 && sender->shown) {
      first = sender;
      JexClientSenderAcquire(first);
      break;
    }
  JexCriticalSectionLeave(&s->localSourceLock);
  if (first == nullptr) return 0;
  uint32_t rate = JexClientSenderGetFrameRate(first, JexTimeGetCurrentMonotonicTime());
  JexClientSenderRelease(first);
  return rate;
}

}  // extern "C"

namespace {

// One reallocation (JexClientMediaSessionReallocateBandwidth runs them one
// at a time).
// The probe's step at this reallocation (jexclientprobe.h), logged when a
// cluster starts or is judged.
JexClientProbeStep Probe(JexClientMediaSession* s, uint32_t estimate, uint64_t paced,
                         const ClassFigures& figures, int64_t now) {
  JexClientProbeInput in;
  in.now = now;
  in.estimate = estimate == 0xFFFFFFFFu ? 0 : estimate;
  in.sent = JexLeakyBucketGetInputRate(&s->shaper, now);
  in.most = figures.maxBr[0] + figures.maxBr[1] + figures.maxBr[2];
  const uint64_t rate = paced;
  const int64_t queued = JexLeakyBucketGetQueuedBytes(&s->shaper, now);
  in.queueDelay = queued <= 0 ? 0
                  : rate == 0 ? INT64_MAX
                              : (int64_t)((uint64_t)queued * 8000000000ull / rate);
  uint32_t delay = DelayBasedEstimate(s);
  uint32_t loss = s->aba != nullptr ? JexAbaGetLossBasedRate(s->aba) : JEX_ABA_RATE_UNSET;
  in.lossLimited = loss != JEX_ABA_RATE_UNSET && loss < delay;
  in.lossAt = __atomic_load_n(&s->probeLossAt, __ATOMIC_ACQUIRE);
  in.roundTrip = s->aba != nullptr ? JexAbaGetFeedbackRoundTrip(s->aba) : 0;
  JexClientProbeStep step = JexClientProbeUpdate(&s->probe, &in);
  if (step.judged != 0)
    JEX_LOG_INFO(JexClientBw, "Probe cluster %u %s the estimate: %u kbit/s (from %u)",
                 s->probe.clusters - (step.started ? 1 : 0),
                 step.judged > 0 ? "lifted" : "did not lift", Kbps(in.estimate),
                 Kbps(step.judgedFrom));
  if (step.started)
    JEX_LOG_INFO(JexClientBw,
                 "Probe cluster %u: %u kbit/s for %u ms (estimate %u kbit/s, sent %u, highest %u, "
                 "narrow %u)",
                 s->probe.clusters, Kbps(s->probe.clusterRate),
                 (unsigned)(s->probe.clusterLength / kMillisecond), Kbps(in.estimate),
                 Kbps(in.sent), Kbps(s->probe.highest), Kbps(step.narrow));
  return step;
}

// The probe's bytes, from the video sender that sends most (the one whose
// packets the receiver has the most of).
void SendProbe(JexClientMediaSession* s, uint64_t bytes) {
  JexClientSender* best = nullptr;
  uint32_t most = 0;
  for (JexClientSender* sender : SnapshotSenders(s)) {
    const uint32_t sent = sender->delayClass == 1 ? JexClientSenderGetSentBitRate(sender) : 0;
    if (sent > most) {
      if (best != nullptr) JexClientSenderRelease(best);
      best = sender;
      most = sent;
    } else {
      JexClientSenderRelease(sender);
    }
  }
  if (best == nullptr) return;
  JexClientProbeQueued(&s->probe, JexClientSenderSendProbe(best, bytes));
  JexClientSenderRelease(best);
}

void Reallocate(JexClientMediaSession* s) {
  uint32_t max = s->maxSendBandwidth, remote = s->remoteBandwidth;
  uint32_t avail = JexClientMediaSessionGetSendBandwidthEstimate(s);
  int64_t now = JexTimeGetCurrentMonotonicTime();
  ClassFigures figures;
  CollectClassFigures(s, &figures);
  uint64_t* count = figures.count;
  uint64_t* maxBr = figures.maxBr;
  uint64_t* sumMin = figures.sumMin;
  uint64_t* sumMax = figures.sumMax;
  uint64_t target[JEX_CLIENT_DELAYCLASS_COUNT] = {maxBr[0], maxBr[1], maxBr[2]};
  uint64_t T = Min(Min(max, remote), avail);
  if (T == 0) {
    JEX_LOG_INFO(JexClientBw, "No bandwidth is available for reallocation: max %u, remote %u, avail %u",
                 max, remote, avail);
    return;
  }
  const uint64_t paced = JexClientMediaSessionPacingRate(s);
  const JexClientProbeStep probe = Probe(s, avail, paced, figures, now);
  (void)JexLeakyBucketSetRate(&s->shaper, std::max(paced, probe.pacingRate), INT64_MAX);
  if (probe.bytes != 0) SendProbe(s, probe.bytes);
  // What the pacer sends beyond what the encoders are given empties its
  // queue without them.
  const uint64_t spare = paced > T ? paced - T : 0;
  if (count[0] == 0 && count[1] == 0 && count[2] == 0) return;
  uint64_t audio = 0;
  if (count[0] > 0 && sumMax[0] == 0) {
    // Audio encoders that have had no input for a while (a muted
    // microphone) report no range and send nothing: the path is left whole
    // and they are given their senders' maximum. A class total of 0 would
    // pause the senders, a paused sender hands its encoder no input, and
    // the encoder's range, the figure the total comes from, would stay
    // empty: the microphone would stay paused for good once unmuted.
    target[0] = maxBr[0];
  } else if (count[0] > 0) {
    // The audio takes an eighth of the path, never below its least nor
    // above its most (its senders' maximum within their encoders' range):
    // at a few hundred kbit/s its most (redundancy in it) would take a
    // third of the path and leave the picture too little to come at all.
    // Its encoders are given this figure, and it counts their packets'
    // headers (the audio encoders figure them into their rates), so that
    // what the video is left is what the audio leaves on the wire.
    const uint64_t most = Min(maxBr[0], sumMax[0]);
    audio = std::max(Min(T / kAudioShare, most), Min(sumMin[0], most));
    target[0] = audio;
    T = T > audio ? T - audio : 0;
  }
  // The estimate bounds all that the video sends, repairs included: what
  // was resent over the last second comes out of the encoders' rate, as
  // the FEC does out of each sender's. The pacer's spare rate carries the
  // backlog, not the repairs beside the cut. It counts no more than the
  // share of the rate the senders' resend budgets let them resend now:
  // after a fall of the estimate the last second's resends are the old
  // rate's (the loss of the fall itself), and taken whole they left the
  // cameras nothing, their encoders at their least for a second and more
  // after the fall.
  uint64_t resent = 0;
  for (uint32_t tolerance : {JEX_LEAKY_BUCKET_DELAY_LOW, JEX_LEAKY_BUCKET_DELAY_HIGH})
    resent += JexLeakyBucketGetQueueInputRate(&s->shaper, tolerance,
                                              JEX_LEAKY_BUCKET_RETRANSMISSION, now);
  resent = Min(resent, T * JEX_RTP_RESEND_BUDGET_TARGET_PERCENT / 100);
  T -= resent;
  // What is left is the video's packets on the wire: their payload is that
  // less the headers each packet carries, as the cameras' connections send
  // them (address family, relay, SRTP suite, header elements).
  const uint64_t overhead = std::max(figures.videoPacketOverhead, kLeastPacketOverhead);
  T = T * kVideoPacketPayload / (kVideoPacketPayload + overhead);
  int64_t queued = JexLeakyBucketGetQueuedBytes(&s->shaper, now);
  uint64_t drain = queued > 0 ? (uint64_t)queued * 8000000000ull / 250000000ull : 0;
  // Only the part of the backlog that the pacer's spare rate does not
  // empty within 250 ms comes out of the encoders' rate. While the pacer
  // carries a loss cut at twice the cut, a key picture leaves in its spare
  // rate: taken from the camera as well, every key picture halved the
  // camera's rate for a moment, the encoder made its picture smaller for
  // it, and the size change's own key picture did the same again.
  drain = drain > spare ? drain - spare : 0;
  uint64_t R = T > drain ? T - drain : 0;
  uint64_t sumMinI = sumMin[1];
  uint32_t q = JexClientMediaSessionGetMaxEncoderQuality(s);
  int64_t d = DelayMs(s, JEX_LEAKY_BUCKET_DELAY_HIGH, now);
  uint32_t I = 0, N = 0;
  uint32_t R32 = (uint32_t)Min(R, 0xFFFFFFFFu);
  JexClientMediaSessionSplitVideoBandwidth(R32, (uint32_t)Min(sumMinI, 0xFFFFFFFFu), count[1] > 0,
                                           count[2] > 0, q, d, &s->previousNonInteractiveDelay,
                                           &I, &N);
  uint64_t allocated = audio + I + N;
  int64_t dI = 0;
  if (count[1] > 0) {
    uint64_t t = maxBr[1];
    if (maxBr[1] > sumMinI) {
      uint32_t fr = JexClientMediaSessionGetInteractiveFrameRate(s);
      int64_t lim = fr >= 2 && fr <= 99 ? (int64_t)Min((1000 / fr) * 30 / 10, 250) : 0;
      dI = DelayMs(s, JEX_LEAKY_BUCKET_DELAY_LOW, now);
      if (dI == INT64_MAX) dI = 0;
      if (dI > lim) {
        uint64_t p = Min((uint64_t)dI * 100 / (uint64_t)(6 * lim != 0 ? 6 * lim : 250), 100);
        t = Min((100 - p) * I / 100, maxBr[1]);
      }
    }
    t = Min(t, I);
    // The backlog and the queue's delay lower the cameras' target to their
    // minimum, never below it: what sits in the pacer is their own last
    // pictures (a key picture most of all), and a camera paused for it
    // sends nothing until the queue is gone, then starts again with another
    // picture that queues as long, pausing and resuming for as long as the
    // rate stays low. Without a queue the minimum is kept all the same.
    if (t < sumMinI) t = sumMinI;
    target[1] = t;
    if (count[2] > 0 && t != 0 && dI < 50 && I > t * 110 / 100) {
      I = (uint32_t)(t * 110 / 100);
      N = R32 > I ? R32 - I : 0;
    }
  }
  int64_t dN = 0;
  if (count[2] > 0) {
    dN = DelayMs(s, JEX_LEAKY_BUCKET_DELAY_HIGH, now);
    if (dN == INT64_MAX) dN = 0;
    uint64_t v = q == 1 ? R * 40 / 100 : N;
    v = Min(v, maxBr[2]);
    if (dN > 1000) v = (100 - JexClientMediaSessionDelayPenaltyPercent((uint64_t)dN)) * v / 100;
    if (v < sumMin[2] && dN < 500) v = sumMin[2];
    target[2] = v;
  }
  for (int c = 0; c < JEX_CLIENT_DELAYCLASS_COUNT; ++c)
    JexClientMediaSessionSetTargetEncodeBitRate(s, c, (uint32_t)Min(target[c], 0xFFFFFFFFu));
  // RTCP gets a twentieth of what a connection receives, at most a fifth of
  // what it sends, and never below 10 kbit/s.
  JexCriticalSectionEnter(&s->connectionLock);
  for (auto& e : s->registry->connections) {
    JexMediaConnection* c = e.connection;
    uint64_t rtcp = JexRateTrackerGetRateAtTime(&c->receiveRate, now) / 20;
    uint64_t sent = JexRateTrackerGetRateAtTime(&c->sendRate, now);
    if (sent != 0) rtcp = Min(rtcp, sent / 5);
    (void)JexRtcpSessionSetSessionBandwidth(JexRtpSessionGetRtcpSession(&c->session),
                                            rtcp > 10000 ? rtcp : 10000);
  }
  JexCriticalSectionLeave(&s->connectionLock);
  uint64_t tx[JEX_CLIENT_DELAYCLASS_COUNT], enc[JEX_CLIENT_DELAYCLASS_COUNT];
  const uint32_t tolerances[JEX_CLIENT_DELAYCLASS_COUNT] = {
      JEX_LEAKY_BUCKET_DELAY_ZERO, JEX_LEAKY_BUCKET_DELAY_LOW, JEX_LEAKY_BUCKET_DELAY_HIGH};
  for (int c = 0; c < JEX_CLIENT_DELAYCLASS_COUNT; ++c) {
    tx[c] = JexLeakyBucketGetDelayToleranceInputRate(&s->shaper, tolerances[c], now);
    enc[c] = count[c] > 0 ? JexLeakyBucketGetQueueInputRate(&s->shaper, tolerances[c],
                                                            JEX_LEAKY_BUCKET_NORMAL, now)
                          : 0;
  }
  JEX_LOG_DEBUG(JexClientBw,
                "\nAudio       : tx-br %5u, alloc %5u, enc-br %5u (tar %5u, max %5u), sources %u"
                "\nIntVideo    : tx-br %5u, alloc %5u, enc-br %5u (tar %5u, max %5u), sources %u, "
                "delay %4u"
                "\nNonintVideo : tx-br %5u, alloc %5u, enc-br %5u (tar %5u, max %5u), sources %u, "
                "delay %4u (prosp %4u), quality %u"
                "\nTotal       : tx-br %5u, alloc %5u, enc-br %5u, maxBw %5u, remoteBw %5u, "
                "queueDrainBw %6u, availBw %6u",
                Kbps(tx[0]), Kbps(audio), Kbps(enc[0]), Kbps(target[0]), Kbps(maxBr[0]),
                (unsigned)count[0], Kbps(tx[1]), Kbps(I), Kbps(enc[1]), Kbps(target[1]),
                Kbps(maxBr[1]), (unsigned)count[1], (unsigned)dI, Kbps(tx[2]), Kbps(N),
                Kbps(enc[2]), Kbps(target[2]), Kbps(maxBr[2]), (unsigned)count[2], (unsigned)dN,
                (unsigned)(d == INT64_MAX ? 0 : d), q,
                Kbps(JexLeakyBucketGetInputRate(&s->shaper, now)), Kbps(allocated),
                Kbps(enc[0] + enc[1] + enc[2]), Kbps(max), Kbps(remote), (unsigned)Kbps(drain),
                Kbps(avail));
}

}  // namespace

extern "C" {

void JexClientMediaSessionReallocateBandwidth(JexClientMediaSession* s) {
  // Whoever finds no reallocation running runs them, as long as calls came
  // meanwhile; the others only ask. Its reads of the senders and its writes
  // of their targets and the pacer's rate are never interleaved with
  // another's, and nothing waits: its callbacks may ask again.
  s->reallocateAgain.store(true);
  while (s->reallocateAgain.load() && !s->reallocating.exchange(true)) {
    while (s->reallocateAgain.exchange(false)) Reallocate(s);
    s->reallocating.store(false);
  }
}

bool JexClientMediaSessionStartBandwidthReallocation(JexClientMediaSession* s) {
  if (s->reallocationTimerStarted) return JexTimerStart(&s->reallocationTimer, kReallocationPeriod);
  if (s->timerManager == nullptr ||
      JexTimerConstruct(&s->reallocationTimer, &ReallocationExpired, s, s->timerManager) == nullptr)
    return false;
  if (!JexTimerStart(&s->reallocationTimer, kReallocationPeriod)) {
    JexTimerDestruct(&s->reallocationTimer);
    return false;
  }
  s->reallocationTimerStarted = true;
  return true;
}

void JexClientMediaSessionStopBandwidthReallocation(JexClientMediaSession* s) {
  if (!s->reallocationTimerStarted) return;
  JexTimerDestruct(&s->reallocationTimer);
  s->reallocationTimerStarted = false;
}

}  // extern "C"

namespace {

// The pacer's tolerance of a source type's delay class; false without class.
bool ClassOf(int32_t sourceType, int* delayClass, uint32_t* tolerance) {
  int c = JexClientMediaSessionGetDelayClass(sourceType);
  if (c < 0 || c >= JEX_CLIENT_DELAYCLASS_COUNT) return false;
  static const uint32_t kTolerances[JEX_CLIENT_DELAYCLASS_COUNT] = {
      JEX_LEAKY_BUCKET_DELAY_ZERO, JEX_LEAKY_BUCKET_DELAY_LOW, JEX_LEAKY_BUCKET_DELAY_HIGH};
  *delayClass = c;
  *tolerance = kTolerances[c];
  return true;
}

uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)v; }

}  // namespace

extern "C" {

void JexClientMediaSessionGetSendStatistics(JexClientMediaSession* s, int32_t sourceType,
                                            uint32_t* reserved, uint32_t* target,
                                            uint32_t* normalRate, uint32_t* retransmissionRate,
                                            uint32_t* classRate, int64_t* maxQueueDelay) {
  int c;
  uint32_t tolerance;
  if (!ClassOf(sourceType, &c, &tolerance)) return;
  int64_t now = JexTimeGetCurrentMonotonicTime();
  *reserved = 0;
  JexCriticalSectionEnter(&s->localSourceLock);
  *target = s->targetBitRate[c];
  JexCriticalSectionLeave(&s->localSourceLock);
  *normalRate = Clamp32(
      JexLeakyBucketGetQueueInputRate(&s->shaper, tolerance, JEX_LEAKY_BUCKET_NORMAL, now));
  *retransmissionRate = Clamp32(JexLeakyBucketGetQueueInputRate(
      &s->shaper, tolerance, JEX_LEAKY_BUCKET_RETRANSMISSION, now));
  *classRate = Clamp32(JexLeakyBucketGetDelayToleranceInputRate(&s->shaper, tolerance, now));
  JexLeakyBucketQueueStats stats = {};
  *maxQueueDelay =
      JexLeakyBucketGetQueueStats(&s->shaper, tolerance, JEX_LEAKY_BUCKET_NORMAL, &stats)
          ? stats.peakDelay
          : 0;
}

uint32_t JexClientMediaSessionGetSendRate(JexClientMediaSession* s, int32_t sourceType) {
  int c;
  uint32_t tolerance;
  if (!ClassOf(sourceType, &c, &tolerance)) return 0;
  return Clamp32(JexLeakyBucketGetDelayToleranceInputRate(&s->shaper, tolerance,
                                                          JexTimeGetCurrentMonotonicTime()));
}

uint32_t JexClientMediaSessionGetTotalSendRate(JexClientMediaSession* s) {
  return Clamp32(JexLeakyBucketGetInputRate(&s->shaper, JexTimeGetCurrentMonotonicTime()));
}

uint32_t JexClientMediaSessionCountShownSenders(JexClientMediaSession* s, int delayClass) {
  if (delayClass < 0 || delayClass >= JEX_CLIENT_DELAYCLASS_COUNT) return 0;
  ClassFigures f;
  CollectClassFigures(s, &f);
  return (uint32_t)f.count[delayClass];
}

uint32_t JexClientMediaSessionSumMaxBitRate(JexClientMediaSession* s, int delayClass) {
  if (delayClass < 0 || delayClass >= JEX_CLIENT_DELAYCLASS_COUNT) return 0;
  ClassFigures f;
  CollectClassFigures(s, &f);
  return (uint32_t)Min(f.maxBr[delayClass], 0xFFFFFFFFu);
}

void JexClientMediaSessionSumEncoderBitRateRange(JexClientMediaSession* s, int delayClass,
                                                 uint32_t* min, uint32_t* max) {
  if (delayClass < 0 || delayClass >= JEX_CLIENT_DELAYCLASS_COUNT) return;
  ClassFigures f;
  CollectClassFigures(s, &f);
  *min += (uint32_t)f.sumMin[delayClass];
  *max += (uint32_t)f.sumMax[delayClass];
}

uint32_t JexClientMediaSessionSumNominalBitRate(JexClientMediaSession* s, int32_t sourceType) {
  return SumActive(s, sourceType, JexClientSenderGetNominalBitRate);
}

uint32_t JexClientMediaSessionSumPreferredBitRate(JexClientMediaSession* s, int32_t sourceType) {
  return SumActive(s, sourceType, JexClientSenderGetPreferredBitRate);
}

uint32_t JexClientMediaSessionGetAverageEncoderLoad(JexClientMediaSession* s) {
  uint64_t sum = 0, n = 0;
  for (JexClientSender* sender : SnapshotSenders(s)) {
    int32_t type = sender->source->type;
    if (type == JEX_SOURCETYPE_InteractiveVideo || type == JEX_SOURCETYPE_NoninteractiveVideo) {
      uint32_t cost = JexClientSenderGetEncodeCost(sender);
      if (cost != 0) {
        sum += cost;
        ++n;
      }
    }
    JexClientSenderRelease(sender);
  }
  return n == 0 ? 0 : (uint32_t)(sum / n);
}

}  // extern "C"

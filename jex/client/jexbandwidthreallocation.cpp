// The media session's bandwidth allocation: the REMB conversion, the delay
// penalty and the split between interactive and non-interactive video.
#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientsender.h"

extern "C" {

void JexClientMediaSessionSetMaxSendBandwidth(JexClientMediaSession* s, uint32_t bps) {
  if (bps == s->maxSendBandwidth) return;
  s->maxSendBandwidth = bps;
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
  float overhead = remb / 1100.0f * 48.0f;
  float video = remb + overhead;
  if (!(video < 4294967296.0f)) return 0xFFFFFFFFu;
  // Audio senders carry no encoder until the encode path lands, so their
  // maximum is the set maximum encode bit rate and their current minimum 0.
  uint64_t audioMax = 0;
  uint64_t audioCurrent = 0;
  JexCriticalSectionEnter(&s->localSourceLock);
  for (auto& [id, sender] : s->registry->localSources) {
    if (sender->delayClass != 0 || !sender->shown) continue;
    audioMax += JexClientMediaSessionSenderMaxBitRate(sender->maxEncodeBitRate, 100, 0xFFFFFFFFu);
  }
  JexCriticalSectionLeave(&s->localSourceLock);
  uint32_t audio = (uint32_t)(audioCurrent < audioMax ? audioCurrent : audioMax);
  float total = video + (float)audio;
  uint32_t result = total >= 4294967296.0f ? 0xFFFFFFFFu : (uint32_t)total;
  JEX_LOG_INFO(JexClientBw,
               "REMB received with video media bandwidth %.0f; estimating video packet overhead "
               "%.0f, audio bw %u, for total %u",
               (double)remb, (double)overhead, audio, result);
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
    shares[i] = {sender->minBitRate,
                 JexClientMediaSessionSenderMaxBitRate(sender->maxEncodeBitRate, 100,
                                                       sender->preferredBitRate),
                 0, sender->targetBitRate, false, 50, 0};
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

#include "jex/rtp/jexrtcpmemberdata.h"

#include "jex/rtp/jexrtcppacket_impl.h"

using namespace jexrtcp;

namespace {

const int64_t kNanos = 1000000000;
const uint64_t kNtpOffset = 2208988800u;
const JexTime kSrTrackerSpan = 10 * kNanos;
const uint32_t kMaxDropout = 3000;
const uint32_t kMaxMisorder = 100;

// ns x multiplier / 10^9 for ns >= 0, split so that no product overflows.
uint64_t Scale(JexTime ns, uint64_t multiplier) {
  if (ns <= 0) return 0;
  uint64_t whole = (uint64_t)ns / kNanos;
  uint64_t part = (uint64_t)ns % kNanos;
  return whole * multiplier + part * multiplier / kNanos;
}

void ItemDestruct(JexRtcpSdesItem* item) { JexStringDestruct(&item->text); }

void SplitTime(JexTime t, long long* s, long* ns) {
  *s = (long long)(t / kNanos);
  *ns = (long)(t % kNanos);
}

bool CopyItems(JexVector<JexRtcpSdesItem>* to, const JexVector<JexRtcpSdesItem>* from) {
  if (!VecReserve(to, JexVectorGetSize(from))) return false;
  for (const JexRtcpSdesItem* i = from->begin; i != from->end; ++i) {
    JexRtcpSdesItem* d = to->end;
    d->type = i->type;
    if (JexStringConstructCStrLen(&d->text, i->text.text, i->text.length, to->allocator) == nullptr)
      return false;
    ++to->end;
  }
  return true;
}

bool MoveExtension(JexRtcpLocalMember* m, JexString* target) {
  if (m->pendingReportExtension.length % 4 != 0) return false;
  if (JexStringAssign(target, &m->pendingReportExtension) == nullptr) return false;
  JexStringClear(&m->pendingReportExtension);
  return true;
}

}  // namespace

uint64_t JexRtcpRtpUnits(uint32_t clockRate, JexTime ns) { return Scale(ns, clockRate); }

// ---------------------------------------------------------------------------
// SR tracker

JexRtcpLocalMemberSrTracker* JexRtcpLocalMemberSrTrackerConstruct(
    JexRtcpLocalMemberSrTracker* tracker, JexAllocator* allocator) {
  VecInit(&tracker->sent, allocator);
  return tracker;
}

void JexRtcpLocalMemberSrTrackerDestruct(JexRtcpLocalMemberSrTracker* tracker) {
  VecDestructPlain(&tracker->sent);
}

bool JexRtcpLocalMemberSrTrackerAddSr(JexRtcpLocalMemberSrTracker* tracker, uint64_t ntp,
                                      JexTime sendTime) {
  JexVector<JexRtcpSentSr>* v = &tracker->sent;
  long long s1, s2;
  long n1, n2;
  if (!JexVectorIsEmpty(v) && (v->end - 1)->sendTime >= sendTime) {
    const JexRtcpSentSr* last = v->end - 1;
    SplitTime(sendTime, &s1, &n1);
    SplitTime(last->sendTime, &s2, &n2);
    JEX_LOG_WARNING(
        JexRtcpLogCategory,
        "Adding SR %lx:%08lx at monotonic time %lld.%09ld earlier than previous SR %lx:%08lx at monotonic "
        "time %lld.%09ld",
        (unsigned long)(ntp >> 32), (unsigned long)(uint32_t)ntp, s1, n1,
        (unsigned long)(last->ntp >> 32), (unsigned long)(uint32_t)last->ntp, s2, n2);
  }
  uint32_t middle = (uint32_t)(ntp >> 16);
  for (const JexRtcpSentSr* r = v->begin; r != v->end; ++r) {
    if (r->middle != middle) continue;
    SplitTime(sendTime, &s1, &n1);
    SplitTime(r->sendTime, &s2, &n2);
    JEX_LOG_WARNING(
        JexRtcpLogCategory,
        "Not adding SR %lx:%08lx at monotonic time %lld.%09ld: same middle 32 bits %08lx as old SR "
        "%lx:%08lx at %lld.%09ld",
        (unsigned long)(ntp >> 32), (unsigned long)(uint32_t)ntp, s1, n1, (unsigned long)middle,
        (unsigned long)(r->ntp >> 32), (unsigned long)(uint32_t)r->ntp, s2, n2);
    return false;
  }
  return VecPush(v, JexRtcpSentSr{middle, ntp, sendTime});
}

// ---------------------------------------------------------------------------
// Local member

JexRtcpLocalMember* JexRtcpLocalMemberConstruct(JexRtcpLocalMember* m, uint32_t ssrc,
                                                JexAllocator* allocator) {
  m->ssrc = ssrc;
  m->clockRate = 0;
  m->packetCount = 0;
  m->octetCount = 0;
  m->recentNtp = 0;
  m->recentRtp = 0;
  m->associationTime = INT64_MAX;
  VecInit(&m->sdesItems, allocator);
  JexStringConstructDefault(&m->byeReason, allocator);
  JexStringConstructDefault(&m->pendingReportExtension, allocator);
  JexRtcpLocalMemberSrTrackerConstruct(&m->srTracker, allocator);
  m->sentSinceLastSr = false;
  m->leaving = false;
  return m;
}

JexRtcpLocalMember* JexRtcpLocalMemberConstructCopy(JexRtcpLocalMember* m,
                                                    const JexRtcpLocalMember* other) {
  JexAllocator* a = other->sdesItems.allocator;
  JexRtcpLocalMemberConstruct(m, other->ssrc, a);
  if (!CopyItems(&m->sdesItems, &other->sdesItems) ||
      JexStringAssign(&m->byeReason, &other->byeReason) == nullptr ||
      JexStringAssign(&m->pendingReportExtension, &other->pendingReportExtension) == nullptr ||
      !VecAssignPlain(&m->srTracker.sent, &other->srTracker.sent)) {
    JexRtcpLocalMemberDestruct(m);
    return nullptr;
  }
  m->clockRate = other->clockRate;
  m->packetCount = other->packetCount;
  m->octetCount = other->octetCount;
  m->recentNtp = other->recentNtp;
  m->recentRtp = other->recentRtp;
  m->associationTime = other->associationTime;
  m->sentSinceLastSr = other->sentSinceLastSr;
  m->leaving = other->leaving;
  return m;
}

void JexRtcpLocalMemberDestruct(JexRtcpLocalMember* m) {
  VecDestruct(&m->sdesItems, ItemDestruct);
  JexStringDestruct(&m->byeReason);
  JexStringDestruct(&m->pendingReportExtension);
  JexRtcpLocalMemberSrTrackerDestruct(&m->srTracker);
}

void JexRtcpLocalMemberUpdateFromRtp(JexRtcpLocalMember* m, const JexRtpPacket* packet,
                                     JexSizeT payloadLength, uint32_t clockRate, JexTime sampleTime,
                                     JexTime now) {
  if (clockRate != 0) m->clockRate = clockRate;
  if (sampleTime != INT64_MAX && sampleTime >= 0) {
    m->recentRtp = packet->timestamp;
    m->associationTime = now;
    uint64_t s = (uint64_t)sampleTime;
    m->recentNtp = ((s / kNanos + kNtpOffset) << 32) + ((s % kNanos) << 32) / kNanos;
  } else if (m->associationTime == INT64_MAX) {
    m->recentRtp = packet->timestamp;
  }
  ++m->packetCount;
  m->octetCount += (uint32_t)payloadLength;
  m->sentSinceLastSr = true;
}

bool JexRtcpLocalMemberPopulateSr(JexRtcpLocalMember* m, JexRtcpPacket* packet, JexTime now) {
  if (!m->sentSinceLastSr) return false;
  JexRtcpSr* sr = &packet->sr;
  sr->ssrc = m->ssrc;
  sr->packetCount = m->packetCount;
  sr->octetCount = m->octetCount;
  if (m->associationTime != INT64_MAX && m->recentNtp != 0) {
    JexTime elapsed = now - m->associationTime;
    uint64_t ntpDelta = elapsed > 0 ? (((uint64_t)elapsed / kNanos) << 32) +
                                          (((uint64_t)elapsed % kNanos) << 32) / kNanos
                                    : 0;
    uint32_t rtpDelta = (uint32_t)JexRtcpRtpUnits(m->clockRate, elapsed);
    sr->ntpTimestamp = m->recentNtp + ntpDelta;
    sr->rtpTimestamp = m->recentRtp + rtpDelta;
    if (!JexRtcpLocalMemberSrTrackerAddSr(&m->srTracker, sr->ntpTimestamp, now)) return false;
    JexVector<JexRtcpSentSr>* v = &m->srTracker.sent;
    JexSizeT drop = 0;
    while (drop + 1 < JexVectorGetSize(v) && v->begin[drop].sendTime < now - kSrTrackerSpan) ++drop;
    if (drop != 0) {
      memmove((void*)v->begin, (const void*)(v->begin + drop),
              (JexVectorGetSize(v) - drop) * sizeof(JexRtcpSentSr));
      v->end -= drop;
    }
    if (JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, JexRtcpLogCategory)) {
      long long es;
      long en;
      SplitTime(elapsed, &es, &en);
      JEX_LOG_DEBUG(
          JexRtcpLogCategory,
          "Sending SR for source %lu, NTP=%llu, RTP=%lu, recent NTP=%llu, recent RTP=%lu, elapsed = "
          "%lld.%09ld, ntpDelta=%llu / %lx:%08lx, rtpDelta=%lu, sampleRate=%lu",
          (unsigned long)m->ssrc, (unsigned long long)sr->ntpTimestamp,
          (unsigned long)sr->rtpTimestamp, (unsigned long long)m->recentNtp,
          (unsigned long)m->recentRtp, es, en, (unsigned long long)ntpDelta,
          (unsigned long)(ntpDelta >> 32), (unsigned long)(uint32_t)ntpDelta,
          (unsigned long)rtpDelta, (unsigned long)m->clockRate);
    }
  } else {
    sr->ntpTimestamp = 0;
    sr->rtpTimestamp = m->recentRtp;
    JEX_LOG_DEBUG(JexRtcpLogCategory,
                  "Sending SR for source %lu: never associated timestamps.  NTP=%llu, RTP=%lu.",
                  (unsigned long)m->ssrc, 0ull, (unsigned long)sr->rtpTimestamp);
  }
  if (!MoveExtension(m, &sr->extension)) return false;
  m->sentSinceLastSr = false;
  return true;
}

bool JexRtcpLocalMemberPopulateRr(JexRtcpLocalMember* m, JexRtcpPacket* rr) {
  rr->rr.ssrc = m->ssrc;
  return MoveExtension(m, &rr->rr.extension);
}

JexTime JexRtcpLocalMemberCalculateRoundTripTime(const JexRtcpLocalMember* m, uint32_t lsr,
                                                 uint32_t dlsr, JexTime now) {
  if (lsr == 0 || dlsr == 0) return INT64_MAX;
  const JexRtcpSentSr* found = nullptr;
  for (const JexRtcpSentSr* r = m->srTracker.sent.begin; r != m->srTracker.sent.end; ++r)
    if (r->middle == lsr) found = r;
  if (found == nullptr || found->sendTime == INT64_MAX) {
    JEX_LOG_INFO(JexRtcpLogCategory,
                 "No record of transmitted SR %08x when calculating RTT for member %p (source %u)",
                 (unsigned)lsr, (const void*)m, (unsigned)m->ssrc);
    return INT64_MAX;
  }
  JexTime dlsrNs = (JexTime)((uint64_t)dlsr * 1953125 / 128);
  JexTime rtt = now - dlsrNs - found->sendTime;
  if (rtt < 0) {
    // A reporter whose delay since the SR exceeds the time since it was
    // sent (a wrong DLSR, or one for another SR) gives no round trip; a
    // negative sample would drag the smoothed values below zero.
    JEX_LOG_INFO(JexRtcpLogCategory,
                 "Ignoring negative RTT for member %p (source %u): lsr = %08x, dlsr = %08x",
                 (const void*)m, (unsigned)m->ssrc, (unsigned)lsr, (unsigned)dlsr);
    return INT64_MAX;
  }
  long long s1, s2, s3, s4;
  long n1, n2, n3, n4;
  SplitTime(found->sendTime, &s1, &n1);
  SplitTime(dlsrNs, &s2, &n2);
  SplitTime(now, &s3, &n3);
  SplitTime(rtt, &s4, &n4);
  JEX_LOG_DEBUG(
      JexRtcpLogCategory,
      "Calculated RTT for stream from member %p (source %u): lsr = %08lx (sent %lld.%09ld), dlsr = %lx "
      "(%lld.%09ld s), curTime = %lld.%09ld, rtt = %lld.%09ld",
      (const void*)m, (unsigned)m->ssrc, (unsigned long)lsr, s1, n1, (unsigned long)dlsr, s2, n2,
      s3, n3, s4, n4);
  return rtt;
}

const JexString* JexRtcpLocalMemberGetSdesItem(const JexRtcpLocalMember* m, uint8_t kind) {
  for (const JexRtcpSdesItem* i = m->sdesItems.begin; i != m->sdesItems.end; ++i)
    if (i->type == kind) return &i->text;
  return nullptr;
}

bool JexRtcpLocalMemberSetSdesItem(JexRtcpLocalMember* m, uint8_t kind, const char* text,
                                   bool* changed) {
  *changed = false;
  JexSizeT length = text == nullptr ? 0 : strlen(text);
  JexRtcpSdesItem* found = nullptr;
  for (JexRtcpSdesItem* i = m->sdesItems.begin; i != m->sdesItems.end; ++i)
    if (i->type == kind) {
      found = i;
      break;
    }
  if (length == 0) {
    if (found != nullptr) {
      ItemDestruct(found);
      memmove((void*)found, (const void*)(found + 1),
              (JexSizeT)(m->sdesItems.end - found - 1) * sizeof(*found));
      --m->sdesItems.end;
      *changed = true;
    }
    return true;
  }
  if (length > 255) return false;
  if (found != nullptr) {
    if (JexStringEqualCStrLen(&found->text, text, length)) return true;
    if (JexStringAssignCStrLen(&found->text, text, length) == nullptr) return false;
    *changed = true;
    return true;
  }
  JexRtcpSdesItem* item = VecGrowOne(&m->sdesItems);
  if (item == nullptr) return false;
  item->type = kind;
  if (JexStringConstructCStrLen(&item->text, text, length, m->sdesItems.allocator) == nullptr) {
    --m->sdesItems.end;
    return false;
  }
  *changed = true;
  return true;
}

namespace {

// Fills the chunk's items with the member's (its CNAME alone with
// cnameOnly): the items already there are refilled in place, more are
// appended and the rest go, so that a steady member's chunk needs no
// allocation. False when memory runs out or no item is in.
bool FillItems(JexRtcpSdesChunk* chunk, const JexRtcpLocalMember* m, bool cnameOnly,
               JexAllocator* allocator) {
  JexSizeT used = 0;
  bool ok = true;
  for (const JexRtcpSdesItem* i = m->sdesItems.begin; ok && i != m->sdesItems.end; ++i) {
    if (cnameOnly && i->type != 1) continue;
    if (used < JexVectorGetSize(&chunk->items)) {
      JexRtcpSdesItem* d = chunk->items.begin + used;
      d->type = i->type;
      ok = JexStringAssignCStrLen(&d->text, i->text.text, i->text.length) != nullptr;
    } else {
      JexRtcpSdesItem* d = VecGrowOne(&chunk->items);
      ok = d != nullptr;
      if (ok) {
        d->type = i->type;
        ok = JexStringConstructCStrLen(&d->text, i->text.text, i->text.length, allocator) !=
             nullptr;
        if (!ok) --chunk->items.end;
      }
    }
    if (ok) ++used;
    if (cnameOnly) break;
  }
  while (JexVectorGetSize(&chunk->items) > used) ItemDestruct(--chunk->items.end);
  return ok && used != 0;
}

bool PopulateChunk(const JexRtcpLocalMember* m, JexRtcpPacket* sdes, bool cnameOnly) {
  JexVector<JexRtcpSdesChunk>* chunks = &sdes->sdes.chunks;
  JexRtcpSdesChunk* chunk = VecGrowOne(chunks);
  if (chunk == nullptr) return false;
  chunk->ssrc = m->ssrc;
  VecInit(&chunk->items, chunks->allocator);
  if (FillItems(chunk, m, cnameOnly, chunks->allocator)) return true;
  VecDestruct(&chunk->items, ItemDestruct);
  --chunks->end;
  return false;
}

}  // namespace

bool JexRtcpLocalMemberRefillSdes(const JexRtcpLocalMember* m, JexRtcpPacket* sdes, JexSizeT index,
                                  bool cnameOnly) {
  JexVector<JexRtcpSdesChunk>* chunks = &sdes->sdes.chunks;
  JexSizeT size = JexVectorGetSize(chunks);
  if (index > size) return false;
  if (index == size) return PopulateChunk(m, sdes, cnameOnly);
  JexRtcpSdesChunk* chunk = chunks->begin + index;
  chunk->ssrc = m->ssrc;
  return FillItems(chunk, m, cnameOnly, chunks->allocator);
}

bool JexRtcpLocalMemberPopulateSdes(const JexRtcpLocalMember* m, JexRtcpPacket* sdes) {
  return PopulateChunk(m, sdes, false);
}

bool JexRtcpLocalMemberPopulateMinimalSdes(const JexRtcpLocalMember* m, JexRtcpPacket* sdes) {
  return PopulateChunk(m, sdes, true);
}

// ---------------------------------------------------------------------------
// Remote member

JexRtcpRemoteMember* JexRtcpRemoteMemberConstruct(JexRtcpRemoteMember* m, uint32_t ssrc,
                                                  uint32_t clockRate, JexAllocator* allocator) {
  memset((void*)m, 0, sizeof(*m));
  m->ssrc = ssrc;
  m->clockRate = clockRate;
  m->lastSrArrival = INT64_MAX;
  m->baseTime = JexTimeGetCurrentMonotonicTime();
  m->lastHeard = m->baseTime;
  m->roundTripEstimate = INT64_MAX;
  m->badSequence = 65537;
  JexStringConstructDefault(&m->cname, allocator);
  m->firSequenceNumber = 255;
  m->firRequestTime = INT64_MAX;
  m->showSequenceNumber = 255;
  m->layerRefreshSequenceNumber = 255;
  return m;
}

JexRtcpRemoteMember* JexRtcpRemoteMemberConstructCopy(JexRtcpRemoteMember* m,
                                                      const JexRtcpRemoteMember* other) {
  *m = *other;
  m->hasNackTracker = m->hasArrivalTracker = false;
  if (JexStringConstructCopy(&m->cname, &other->cname) == nullptr) return nullptr;
  if (other->hasNackTracker) {
    if (JexNackTrackerConstructCopy(&m->nackTracker, &other->nackTracker) == nullptr) {
      JexStringDestruct(&m->cname);
      return nullptr;
    }
    m->hasNackTracker = true;
  }
  if (other->hasArrivalTracker) {
    if (JexArrivalTrackerConstructCopy(&m->arrivalTracker, &other->arrivalTracker) == nullptr) {
      JexRtcpRemoteMemberDestruct(m);
      return nullptr;
    }
    m->hasArrivalTracker = true;
  }
  return m;
}

void JexRtcpRemoteMemberDestruct(JexRtcpRemoteMember* m) {
  JexStringDestruct(&m->cname);
  if (m->hasNackTracker) JexNackTrackerDestruct(&m->nackTracker);
  if (m->hasArrivalTracker) JexArrivalTrackerDestruct(&m->arrivalTracker);
  m->hasNackTracker = m->hasArrivalTracker = false;
}

bool JexRtcpRemoteMemberRtpReceived(JexRtcpRemoteMember* m, const JexRtpPacket* packet,
                                    const JexDataBuffer* payload, uint32_t clockRate,
                                    const JexTransportReceiveTime* receiveTime, JexTime arrival) {
  (void)payload;
  uint16_t seq = packet->sequenceNumber;
  bool initialised = false;
  auto init = [&](uint16_t maxSequence) {
    m->baseSequence = seq;
    m->maxSequence = maxSequence;
    m->badSequence = 65537;
    m->received = 0;
    m->cycles = 0;
    m->expectedPrior = m->receivedPrior = 0;
    initialised = true;
  };
  if (m->received == 0 && !m->heardSinceLastReport) init((uint16_t)(seq - 1));
  uint16_t udelta = (uint16_t)(seq - m->maxSequence);
  bool count = true;
  if (udelta < kMaxDropout) {
    if (seq < m->maxSequence) m->cycles += 65536;
    m->maxSequence = seq;
  } else if (udelta <= 65536 - kMaxMisorder) {
    if (seq == m->badSequence) {
      init(seq);
    } else {
      m->badSequence = (uint16_t)(seq + 1);
      count = false;
    }
  }
  if (count) {
    ++m->received;
    m->heardSinceLastReport = true;
    if (clockRate != 0) m->clockRate = clockRate;
    // RTP units of the arrival clock, taken apart so that no product
    // overflows however long the session runs; the wrap to 32 bits is the
    // same as the RTP timestamp's.
    uint32_t arrivalUnits = (uint32_t)JexRtcpRtpUnits(m->clockRate, arrival - m->baseTime);
    int32_t transit = (int32_t)(arrivalUnits - packet->timestamp);
    int32_t previous = m->transit;
    m->transit = transit;
    if (!initialised) {
      int64_t d = (int64_t)transit - previous;
      if (d < 0) d = -d;
      uint32_t dd = d > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)d;
      m->jitter = m->jitter + dd - ((m->jitter + 8) >> 4);
    }
  }
  if (m->hasNackTracker) JexNackTrackerPacketReceived(&m->nackTracker, seq);
  if (m->hasArrivalTracker) JexArrivalTrackerPacketReceived(&m->arrivalTracker, seq, receiveTime);
  return true;
}

bool JexRtcpRemoteMemberPopulateReportBlock(JexRtcpRemoteMember* m, JexRtcpReportBlock* b,
                                            JexTime now) {
  if (!m->heardSinceLastReport) return false;
  uint32_t extendedMax = m->cycles + m->maxSequence;
  uint32_t expected = extendedMax - m->baseSequence + 1;
  uint32_t expectedInterval = expected - m->expectedPrior;
  uint32_t receivedInterval = m->received - m->receivedPrior;
  int64_t lostInterval = (int64_t)expectedInterval - (int64_t)receivedInterval;
  m->expectedPrior = expected;
  m->receivedPrior = m->received;
  if (expectedInterval == 0 || lostInterval <= 0) {
    b->fractionLost = 0;
    m->lastFractionLost = 0;
  } else {
    b->fractionLost = (uint8_t)(((uint64_t)lostInterval << 8) / expectedInterval);
    uint64_t f = ((uint64_t)lostInterval << 32) / expectedInterval;
    m->lastFractionLost = f > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)f;
  }
  int64_t lost = (int64_t)expected - (int64_t)m->received;
  if (lost < -8388608)
    b->cumulativeLost = 0x800000;
  else if (lost > 8388607)
    b->cumulativeLost = 0x7FFFFF;
  else
    b->cumulativeLost = (uint32_t)lost & 0xFFFFFF;
  if (m->lastSrArrival != INT64_MAX && m->lastSrNtp != 0) {
    b->lastSr = (uint32_t)(m->lastSrNtp >> 16);
    uint64_t dlsr = Scale(now - m->lastSrArrival, 65536);
    b->delaySinceLastSr = dlsr > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)dlsr;
  } else {
    b->lastSr = 0;
    b->delaySinceLastSr = 0;
  }
  b->ssrc = m->ssrc;
  b->extendedHighestSequence = extendedMax;
  b->jitter = m->jitter >> 4;
  m->heardSinceLastReport = false;
  return true;
}

bool JexRtcpRemoteMemberSetCname(JexRtcpRemoteMember* m, const JexString* text, bool* changed,
                                 JexString* previous) {
  *changed = false;
  bool had = m->cname.length != 0;
  if (had && JexStringEqual(&m->cname, text)) return true;
  if (had && previous != nullptr && JexStringAssign(previous, &m->cname) == nullptr) return false;
  if (JexStringAssign(&m->cname, text) == nullptr) return false;
  *changed = had;
  return true;
}

void JexRtcpRemoteMemberUpdateRoundTripTime(JexRtcpRemoteMember* m, JexTime rtt) {
  if (rtt == INT64_MAX) return;
  if (m->roundTripEstimate == INT64_MAX)
    m->roundTripEstimate = 8 * rtt;
  else
    m->roundTripEstimate = m->roundTripEstimate + rtt - m->roundTripEstimate / 8;
  long long s1, s2;
  long n1, n2;
  SplitTime(rtt, &s1, &n1);
  SplitTime(m->roundTripEstimate / 8, &s2, &n2);
  JEX_LOG_DEBUG(JexRtcpLogCategory,
                "Updating round-trip time to member %p (%u): new = %lld.%09ld, est = %lld.%09ld",
                (void*)m, (unsigned)m->ssrc, s1, n1, s2, n2);
}

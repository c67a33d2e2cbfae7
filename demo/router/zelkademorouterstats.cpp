// The demo's media router: the figures it keeps. Each stream's packets,
// bytes and expected packets with the last report block about it, the
// round trip of every leg from the reports (and from ICE before them), and
// the API that copies them.
#include "demo/router/zelkademorouter_impl.h"

using namespace zelkarouter;

// ---- Stream figures and round trips (under the router lock)

namespace {

// Under the router lock: the round trip of the reporting leg, from a block
// echoing a sender report this router forwarded.
void RoundTrip_(ZelkaDemoRouter* r, RouterTransport* t, const ZelkaRouterReportBlock* b,
                const RouterStreamRecord* k, JexTime now) {
  if (b->lastSr == 0) return;
  for (const auto& sr : k->srs) {
    if (sr.at == 0 || sr.ntpMiddle != b->lastSr) continue;
    const double ms = (double)(now - sr.at) / JEX_TIME_NANOSECONDS_PER_MILLISECOND -
                      b->delaySinceLastSr * 1000.0 / 65536.0;
    if (ms < 0 || ms > 60000) return;  // a reporter's delay that cannot be true
    RouterRoundTripRecord* trip = nullptr;
    for (uint32_t i = 0; i < r->tripCount && trip == nullptr; ++i)
      if (strcmp(r->trips[i].trip.legId, t->leg->id) == 0) trip = &r->trips[i];
    if (trip == nullptr) {
      if (r->tripCount == ROUTER_MAX_ROUND_TRIPS) return;
      trip = &r->trips[r->tripCount++];
      memset((void*)trip, 0, sizeof *trip);
      snprintf(trip->trip.legId, sizeof trip->trip.legId, "%s", t->leg->id);
      trip->trip.minMs = ms;
      trip->trip.firstSampleNs = (double)now;
    }
    ZelkaDemoRouterRoundTrip* p = &trip->trip;
    ++p->samples;
    trip->sumMs += ms;
    p->lastMs = ms;
    p->minMs = ms < p->minMs ? ms : p->minMs;
    p->maxMs = ms > p->maxMs ? ms : p->maxMs;
    p->meanMs = trip->sumMs / p->samples;
    trip->smoothedMs = p->samples == 1 ? ms : trip->smoothedMs + (ms - trip->smoothedMs) / 8;
    return;
  }
}

// The longest round trip the ICE checks of a leg's connected transports
// measured on their selected pairs (the one set for tests where none
// has); -1 when none has (IceRoundTrip_: the assumed one then).
JexTime IceMeasuredRoundTrip_(const ZelkaDemoRouter* r, const RouterLeg* leg) {
  JexTime most = -1;
  for (uint32_t i = 0; i < leg->transportCount; ++i) {
    RouterTransport* t = leg->transports[i];
    if (t == nullptr || !t->streamMade || !t->iceDone) continue;
    const JexTime rtt = JexIceMediaStreamGetSelectedRoundTrip(&t->stream, 1);
    if (rtt != INT64_MAX && rtt > most) most = rtt;
  }
  return most >= 0 ? most : r->iceRoundTrip;
}

JexTime IceRoundTrip_(const ZelkaDemoRouter* r, const RouterLeg* leg) {
  const JexTime most = IceMeasuredRoundTrip_(r, leg);
  return most >= 0 ? most : r->assumedRoundTrip;
}

}  // namespace

namespace zelkarouter {

// The figures of a leg's SSRC: the record it had (a leg sending it again
// on a new transport goes on counting) or a new one; null when full.
RouterStreamRecord* Record_(ZelkaDemoRouter* r, RouterTransport* t, uint32_t ssrc) {
  for (uint32_t i = 0; i < r->recordCount; ++i) {
    RouterStreamRecord* k = &r->records[i];
    if (k->report.ssrc == ssrc && strcmp(k->report.legId, t->leg->id) == 0) return k;
  }
  if (r->recordCount == ROUTER_MAX_RECORDS) return nullptr;
  RouterStreamRecord* k = &r->records[r->recordCount++];
  memset((void*)k, 0, sizeof *k);
  snprintf(k->report.legId, sizeof k->report.legId, "%s", t->leg->id);
  snprintf(k->report.content, sizeof k->report.content, "%s", t->name);
  k->report.ssrc = ssrc;
  return k;
}

// Counts a packet of the stream; the sequence number extended over its
// wraps, as a receiver would (RFC 3550, A.1, without probation): a jump
// of more than 3000 forward or 100 back is taken as a restart.
void CountPacket_(RouterStreamRecord* k, uint16_t seq, uint8_t payloadType, size_t n, JexTime now) {
  ZelkaDemoRouterStreamReport* p = &k->report;
  if (p->packets == 0) {
    k->baseSeq = k->maxSeq = seq;
    p->payloadType = payloadType;
    p->firstNs = now;
  } else {
    const uint16_t delta = (uint16_t)(seq - (uint16_t)k->maxSeq);
    if (delta != 0 && delta < 3000) {
      k->maxSeq += delta;
    } else if (delta != 0 && (uint16_t)(-delta) > 100) {
      const uint32_t extended = (k->maxSeq & 0xFFFF0000u) | seq;
      k->baseSeq += extended - k->maxSeq;  // a restart: what came before stays expected
      k->maxSeq = extended;
    }
  }
  ++p->packets;
  p->bytes += n;
  p->lastNs = now;
  p->expected = (uint64_t)(k->maxSeq - k->baseSeq) + 1;
}

// Under the router lock: what a sender or receiver report of the
// transport tells: the SR's time, to match the echoes of it, and each
// block's loss, jitter and round trip for the stream it names.
void NoteReports_(ZelkaDemoRouter* r, RouterTransport* t, const uint8_t* q, size_t length,
                  JexTime now) {
  uint32_t ntpMiddle = 0, count = 0;
  if (!ZelkaRouterReadReports(q, length, &ntpMiddle, r->blocks, &count)) return;
  if (q[1] == ZELKA_ROUTER_RTCP_SR) {
    RouterSsrc* own = FindSsrc_(r, ZelkaRouterRead32(q + 4));
    if (own != nullptr && own->owner == t && own->record != nullptr) {
      RouterStreamRecord* k = own->record;
      k->srs[k->srNext].ntpMiddle = ntpMiddle;
      k->srs[k->srNext].at = now;
      k->srNext = (k->srNext + 1) % ROUTER_SR_HISTORY;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const ZelkaRouterReportBlock* b = &r->blocks[i];
    RouterSsrc* s = FindSsrc_(r, b->ssrc);
    if (s == nullptr || s->owner == t || s->record == nullptr) continue;
    ZelkaDemoRouterStreamReport* p = &s->record->report;
    snprintf(p->reporterLegId, sizeof p->reporterLegId, "%s", t->leg->id);
    ++p->reports;
    p->fractionLost = b->fractionLost;
    p->cumulativeLost = b->cumulativeLost;
    p->extendedHighest = b->extendedHighest;
    p->jitter = b->jitter;
    RoundTrip_(r, t, b, s->record, now);
  }
}

// The round trip between the router and a leg, smoothed; until the leg's
// reports have given one, the longest its ICE checks and consent requests
// measured on its transports' selected pairs, and an assumed one before
// those. A peer whose reports never echo a sender report (one that cannot
// read the compounds they come in) gives no report round trip at all:
// taken at the assumed 100 ms, the resend of a packet it asks for again at
// its next NACK, a few milliseconds after a lost first resend, would be
// held for that long, and a receiver that asks again only when it sees a
// new loss would wait for that loss.
JexTime LegRoundTrip_(const ZelkaDemoRouter* r, const RouterLeg* leg) {
  for (uint32_t i = 0; i < r->tripCount; ++i)
    if (r->trips[i].trip.samples > 0 && strcmp(r->trips[i].trip.legId, leg->id) == 0)
      return (JexTime)(r->trips[i].smoothedMs * ROUTER_MS);
  return IceRoundTrip_(r, leg);
}

// The least is the reports' least, or what the ICE checks measured where
// that is less: a call that starts above its path's rate has a queue in
// its first reports' round trips, and those alone would take it for the
// path's own (the checks before the media crossed the path empty; later
// consent checks meet the queue as the reports do and leave the least to
// them).
bool LegQueueing_(const ZelkaDemoRouter* r, const RouterLeg* leg) {
  for (uint32_t i = 0; i < r->tripCount; ++i) {
    const RouterRoundTripRecord* k = &r->trips[i];
    if (k->trip.samples > 0 && strcmp(k->trip.legId, leg->id) == 0) {
      double least = k->trip.minMs;
      const JexTime ice = IceMeasuredRoundTrip_(r, leg);
      if (ice >= 0 && (double)ice / ROUTER_MS < least) least = (double)ice / ROUTER_MS;
      return (k->smoothedMs - least) * ROUTER_MS > (double)ROUTER_PROBE_QUEUE;
    }
  }
  return false;
}

}  // namespace zelkarouter

// ---- API

bool ZelkaDemoRouterGetLegStats(ZelkaDemoRouter* r, const char* legId,
                                ZelkaDemoRouterLegStats* out) {
  if (r == nullptr || legId == nullptr || out == nullptr) return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  if (leg != nullptr) *out = leg->stats;
  JexCriticalSectionLeave(&r->lock);
  return leg != nullptr;
}

void ZelkaDemoRouterGetCounters(ZelkaDemoRouter* r, ZelkaDemoRouterCounters* out) {
  if (r == nullptr || out == nullptr) return;
  JexCriticalSectionEnter(&r->lock);
  *out = r->counters;
  JexCriticalSectionLeave(&r->lock);
  out->staleDropped = JexUdpTransportGetStaleDrops(&r->udp);
}

uint32_t ZelkaDemoRouterGetStreamReports(ZelkaDemoRouter* r, ZelkaDemoRouterStreamReport* out,
                                         uint32_t max) {
  if (r == nullptr) return 0;
  JexCriticalSectionEnter(&r->lock);
  const uint32_t count = r->recordCount;
  for (uint32_t i = 0; i < count && i < max && out != nullptr; ++i) out[i] = r->records[i].report;
  JexCriticalSectionLeave(&r->lock);
  return count;
}

uint32_t ZelkaDemoRouterGetRoundTrips(ZelkaDemoRouter* r, ZelkaDemoRouterRoundTrip* out,
                                      uint32_t max) {
  if (r == nullptr) return 0;
  JexCriticalSectionEnter(&r->lock);
  const uint32_t count = r->tripCount;
  for (uint32_t i = 0; i < count && i < max && out != nullptr; ++i) out[i] = r->trips[i].trip;
  JexCriticalSectionLeave(&r->lock);
  return count;
}

uint32_t ZelkaDemoRouterGetResendReports(ZelkaDemoRouter* r, ZelkaDemoRouterResendReport* out,
                                         uint32_t max) {
  if (r == nullptr) return 0;
  JexCriticalSectionEnter(&r->lock);
  const uint32_t count = r->resendRecordCount;
  for (uint32_t i = 0; i < count && i < max && out != nullptr; ++i)
    out[i] = r->resendRecords[i].report;
  JexCriticalSectionLeave(&r->lock);
  return count;
}

// The demo's media router: the RTCP a leg sends. Reports go to the other
// legs with their blocks rewritten, NACKs and key-frame requests are
// answered by the router, REMB is lowered to the slowest receiver, other
// feedback goes to the sender it names; and each leg's own transport-wide
// numbers and their feedback.
#include "demo/router/zelkademorouter_impl.h"

using namespace zelkarouter;

// ---- Reports (under the router lock)

namespace {

// A copied SR or RR of receiver `t` (`q`, `length` bytes), each block about
// a stream another leg sends rewritten: a sender that heard its
// receivers' own loss would count every loss the router repairs on their
// legs, and in a report that passed the router raw it cannot tell its leg
// from theirs. So the block's loss is what the router did not get of the
// stream (the sender's own leg, before any repair) plus what this receiver
// asked for that the router no longer held: the fraction over the time
// since this receiver's last report (at least reportSpan), the cumulative
// count since the start. Sequence and jitter stay the receiver's. The delay since the
// sender report it echoes becomes the time since that report reached the
// router, so that the sender measures the round trip of its own leg,
// which is what its repair, rate and FEC answer to (the router repairs
// the receivers' legs), not the sum of both legs.
void RewriteReports_(ZelkaDemoRouter* r, RouterTransport* t, uint8_t* q, size_t length,
                     JexTime now) {
  uint32_t ntpMiddle = 0, count = 0;
  if (!ZelkaRouterReadReports(q, length, &ntpMiddle, r->blocks, &count)) return;
  const size_t first = q[1] == ZELKA_ROUTER_RTCP_SR ? 28 : 8;
  for (uint32_t i = 0; i < count; ++i) {
    RouterSsrc* s = FindSsrc_(r, r->blocks[i].ssrc);
    if (s == nullptr || s->owner == t || s->record == nullptr) continue;
    uint8_t* b = q + first + 24 * (size_t)i;
    if (r->blocks[i].lastSr != 0)
      for (const auto& sr : s->record->srs) {
        if (sr.at == 0 || sr.ntpMiddle != r->blocks[i].lastSr || now < sr.at) continue;
        const uint64_t units = (uint64_t)(now - sr.at) * 65536 / JEX_TIME_NANOSECONDS_PER_SECOND;
        Put32_(b + 20, units > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)units);
        ++r->counters.reportDelaysRewritten;
        break;
      }
    if (s->isRepair) continue;
    RouterOut* o = FindOut_(r, t, s->ssrc);
    if (o == nullptr) continue;
    const uint64_t expected = s->record->report.expected;
    uint64_t lost = (expected > s->arrivals ? expected - s->arrivals : 0) + o->unrepaired;
    // The fraction counts from the newer mark once it is reportSpan old,
    // else from the older one; the marks move on at most every reportSpan,
    // so a receiver that reports less often gets the loss since its last
    // report, one that reports many times a second the loss of the last
    // reportSpan to twice that.
    const bool spanned = o->reportedAt == 0 || now - o->reportedAt >= r->reportSpan;
    const uint64_t fromExpected = spanned ? o->reportedExpected : o->olderExpected;
    const uint64_t fromLost = spanned ? o->reportedLost : o->olderLost;
    const uint64_t span = expected - fromExpected;
    const uint64_t more = lost > fromLost ? lost - fromLost : 0;
    uint64_t fraction = span > 0 && expected >= fromExpected ? more * 256 / span : 0;
    if (fraction > 255) fraction = 255;
    if (spanned) {
      o->olderExpected = o->reportedExpected;
      o->olderLost = o->reportedLost;
      o->reportedExpected = expected;
      o->reportedLost = lost;
      o->reportedAt = now;
    }
    if (lost > 0x7FFFFF) lost = 0x7FFFFF;
    b[4] = (uint8_t)fraction;
    b[5] = (uint8_t)(lost >> 16), b[6] = (uint8_t)(lost >> 8), b[7] = (uint8_t)lost;
    ++r->counters.reportsRewritten;
  }
}

// A receiver's REMB (`q`, `length` bytes, copied): its rate is kept for
// each stream it names, and the rate in the copy lowered to the lowest
// that any receiver of those streams reported in the last 2 s, so that
// the sender is held to its slowest receiver rather than to whichever
// spoke last.
void LowerRemb_(ZelkaDemoRouter* r, RouterTransport* t, uint8_t* q, size_t length,
                const ZelkaRouterRtcpPart* part, JexTime now) {
  if (length < 20) return;
  const uint32_t exponent = q[17] >> 2;
  const uint64_t mantissa = (uint64_t)(q[17] & 0x03) << 16 | (uint64_t)q[18] << 8 | q[19];
  const uint64_t rate = exponent > 40 ? UINT64_MAX >> 8 : mantissa << exponent;
  uint64_t lowest = rate;
  for (uint32_t k = 0; k < part->namedCount; ++k) {
    RouterSsrc* s = FindSsrc_(r, part->namedSsrcs[k]);
    if (s == nullptr || s->owner == t) continue;
    KeepRemb_(s, t, rate, false, now);
    for (const RouterRemb& e : s->rembs)
      if (e.from != nullptr && now - e.at < ROUTER_REMB_FRESH && e.bitrate < lowest)
        lowest = e.bitrate;
  }
  for (uint32_t k = 0; k < part->namedCount; ++k) {
    RouterSsrc* s = FindSsrc_(r, part->namedSsrcs[k]);
    if (s == nullptr || s->owner == t) continue;
    s->rembToldRate = lowest;
    s->rembToldAt = now;
  }
  if (lowest >= rate) return;
  uint32_t e = 0;
  uint64_t m = lowest;
  while (m > 0x3FFFF) {
    m >>= 1;
    ++e;
  }
  q[17] = (uint8_t)(e << 2 | (m >> 16));
  q[18] = (uint8_t)(m >> 8);
  q[19] = (uint8_t)m;
  ++r->counters.rembsLowered;
}

}  // namespace

// ---- Transport-wide numbers and feedback (under the router lock)

namespace zelkarouter {

void KeepRemb_(RouterSsrc* s, const RouterTransport* from, uint64_t rate, bool estimated,
               JexTime now) {
  RouterRemb* mine = nullptr;
  RouterRemb* oldest = &s->rembs[0];
  for (RouterRemb& e : s->rembs) {
    if (e.from == from && e.estimated == estimated) mine = &e;
    if (e.at < oldest->at) oldest = &e;
  }
  if (mine == nullptr) mine = oldest;
  *mine = RouterRemb{from, rate, now, estimated};
}

// Sets the transport-wide sequence number of a packet going to `to` (in a
// buffer of the router's: the packet as MapRtp_ wrote it, or as the leg's
// history keeps it) to the next of the leg's own count: every packet the
// leg is sent takes one, a resend too, as the receiver's feedback is of
// what crossed its path.
void StampWide_(RouterTransport* to, uint8_t* p, size_t n) {
  size_t offset = 0, length = 0;
  if (to->wideId == 0 || !ZelkaRouterFindElement(p, n, to->wideId, &offset, &length) || length != 2)
    return;
  const uint16_t v = to->leg->wideNext++;
  p[offset] = (uint8_t)(v >> 8);
  p[offset + 1] = (uint8_t)v;
  NoteWideSent_(to->leg, v, n, JexTimeGetCurrentMonotonicTime());
}

// A packet a leg sent, with the leg's transport-wide number where it
// listed the element: its arrival is kept for the leg's feedback.
void NoteWide_(RouterTransport* t, const uint8_t* p, size_t n, uint32_t ssrc) {
  RouterLeg* leg = t->leg;
  size_t offset = 0, length = 0;
  if (t->wideId == 0 || JexVectorGetSize(&leg->wideArrivals.slots) == 0 ||
      !ZelkaRouterFindElement(p, n, t->wideId, &offset, &length) || length != 2)
    return;
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  const JexTransportReceiveTime at = {now, now};
  (void)JexArrivalTrackerPacketReceived(&leg->wideArrivals,
                                        (uint16_t)(p[offset] << 8 | p[offset + 1]), &at);
  leg->wideFrom = t;
  leg->wideMediaSsrc = ssrc;
}

// Sends a leg the feedback of the transport-wide numbers that came since
// its last (at most every ROUTER_WIDE_FEEDBACK_INTERVAL), on the transport
// the last of them came on: its sender's estimate of its path depends on
// it. The records are built on the timer's thread, never on the RTP path.
void SendWideFeedback_(ZelkaDemoRouter* r, RouterLeg* leg, JexTime now) {
  if (JexVectorGetSize(&leg->wideArrivals.slots) == 0 ||
      !JexArrivalTrackerHasUnreported(&leg->wideArrivals) ||
      now - leg->wideFeedbackAt < ROUTER_WIDE_FEEDBACK_INTERVAL)
    return;
  RouterTransport* to = nullptr;
  for (uint32_t k = 0; k < leg->transportCount; ++k)
    if (leg->transports[k] == leg->wideFrom) to = leg->wideFrom;
  if (to == nullptr || !to->connected || to->closed) return;
  leg->wideFeedbackAt = now;
  JexRtcpPacketVector list;
  JexRtcpPacketVectorConstruct(&list, Heap_());
  JexString out;
  JexStringConstructDefault(&out, Heap_());
  if (!JexArrivalTrackerAppendTransportFeedback(
          &leg->wideArrivals, ROUTER_OWN_SSRC, leg->wideMediaSsrc, &list,
          ROUTER_WIDE_FEEDBACK_BUDGET, &leg->wideFeedbackCount))
    ++r->counters.sendFailures;
  for (const JexRtcpPacket* f = list.begin; f != list.end; ++f) {
    JexStringClear(&out);
    if (!JexRtcpPacketWritePacket(f, &out) ||
        !to->dtls->ops->protectRtcp(to->dtls, (const uint8_t*)out.text, out.length)) {
      ++r->counters.sendFailures;
      continue;
    }
    ++leg->stats.rtcpOut;
    leg->stats.bytesOut += out.length;
    ++r->counters.transportFeedbackSent;
  }
  JexStringDestruct(&out);
  JexRtcpPacketVectorDestruct(&list);
}

}  // namespace zelkarouter

namespace {

// Sends an RTCP packet (`bytes`, `length`) on `to` unless `to` is among the
// `*count` transports of `sent` (at most `capacity`) that already got it,
// and notes it there; counts it in the leg's figures and in `*counter`, a
// refused protection in the send failures. Under the router lock.
void SendOnce_(ZelkaDemoRouter* r, RouterTransport* to, RouterTransport** sent, uint32_t* count,
               uint32_t capacity, const uint8_t* bytes, size_t length, uint64_t* counter) {
  for (uint32_t j = 0; j < *count; ++j)
    if (sent[j] == to) return;
  if (*count == capacity) return;
  sent[(*count)++] = to;
  if (to->dtls->ops->protectRtcp(to->dtls, bytes, length)) {
    ++to->leg->stats.rtcpOut;
    to->leg->stats.bytesOut += length;
    ++*counter;
  } else {
    ++r->counters.sendFailures;
  }
}

// A receiver that bundles its contents on one transport reports on every
// stream it gets in the RTCP of that one, whose content's name may not be
// the name of the sender's transport (a browser's audio transport carries
// its reports on the video it receives): the reports (`q`, `length` bytes,
// rewritten) also go to each sender a report block names that the
// content's delivery did not reach, so that it hears its receivers' loss
// and round trip. Under the router lock.
void SendReportsToTheirSenders_(ZelkaDemoRouter* r, RouterTransport* t, const uint8_t* q,
                                size_t length) {
  RouterTransport* sentTo[ZELKA_ROUTER_MAX_REPORT_BLOCKS];
  uint32_t sentCount = 0;
  ZelkaRouterRtcpCompound* c = &r->compound;
  if (!ZelkaRouterReadRtcp(q, length, c)) return;
  for (uint32_t i = 0; i < c->count; ++i) {
    const ZelkaRouterRtcpPart* part = &c->parts[i];
    uint32_t ntpMiddle = 0, count = 0;
    if (part->feedback ||
        !ZelkaRouterReadReports(q + part->offset, part->length, &ntpMiddle, r->blocks, &count))
      continue;
    for (uint32_t b = 0; b < count; ++b) {
      RouterSsrc* s = FindSsrc_(r, r->blocks[b].ssrc);
      if (s == nullptr || s->owner == nullptr || s->owner->leg == t->leg || !s->owner->connected ||
          Delivers_(t, s->owner))
        continue;
      SendOnce_(r, s->owner, sentTo, &sentCount, ZELKA_ROUTER_MAX_REPORT_BLOCKS, q, length,
                &r->counters.reportsToTheirSenders);
    }
  }
}

}  // namespace

// ---- Packet entry point (internal header)

void ZelkaDemoRouterForwardRtcp(ZelkaDemoRouter* r, RouterTransport* t, const uint8_t* p,
                                size_t n) {
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = t->leg;
  ++leg->stats.rtcpIn;
  leg->stats.bytesIn += n;
  ZelkaRouterRtcpCompound* c = &r->compound;
  if (t->closed || !ZelkaRouterReadRtcp(p, n, c)) {
    ++r->counters.malformed;
    JexCriticalSectionLeave(&r->lock);
    return;
  }
  Heard_(t);
  r->counters.rtcpPartsIgnored += c->ignoredParts;
  // Reports, descriptions, BYE and the rest go to every other leg as one
  // compound (report blocks with the loss the sender is to hear); NACKs
  // and key-frame requests the router answers or asks for itself; any
  // other feedback packet goes alone to the sender of the media it names.
  size_t kept = 0;
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  for (uint32_t i = 0; i < c->count; ++i) {
    const ZelkaRouterRtcpPart* part = &c->parts[i];
    if (!part->feedback) {
      NoteReports_(r, t, p + part->offset, part->length, now);
      if (kept + part->length <= sizeof r->rtcpScratch) {
        memcpy(r->rtcpScratch + kept, p + part->offset, part->length);
        RewriteReports_(r, t, r->rtcpScratch + kept, part->length, now);
        kept += part->length;
      }
      continue;
    }
    r->counters.feedbackNamesIgnored += part->ignoredNames;
    const bool nack = part->packetType == ZELKA_ROUTER_RTCP_RTPFB && part->format == 1;
    const bool pli = part->packetType == ZELKA_ROUTER_RTCP_PSFB && part->format == 1;
    const bool fir = part->packetType == ZELKA_ROUTER_RTCP_PSFB && part->format == 4;
    if (nack || pli || fir) {
      const uint8_t* q = p + part->offset;
      for (uint32_t k = 0; k < part->namedCount; ++k) {
        RouterSsrc* s = FindSsrc_(r, part->namedSsrcs[k]);
        if (s == nullptr || s->owner == t || !s->owner->connected || s->isRepair) {
          ++r->counters.feedbackUnknownSsrc;
          JEX_LOG_DEBUG(Cat_(),
                        "router: %s/%s: feedback (type %u, format %u) names ssrc %u "
                        "that no other leg sends; dropped",
                        leg->id, t->name, part->packetType, part->format, part->namedSsrcs[k]);
          continue;
        }
        if (nack) {
          AnswerNack_(r, t, s, q, part->length, now);
        } else if (pli) {
          // A PLI goes to the sender whatever was asked just before when
          // that ask predates the receiver's keys: the key frame it brought
          // may have passed before the receiver could take it. The pace
          // below is for requests the frame asked for last answers.
          if (s->keyRequestAt != 0 && s->keyRequestAt < t->heardAt) s->keyRequestAt = 0;
          RequestKeyFrame_(r, s, false, false, now);
        } else {
          // The entry's number tells a repeated request from a new one.
          int32_t number = -1;
          for (size_t e = 12; e + 8 <= part->length && number < 0; e += 8)
            if (ZelkaRouterRead32(q + e) == s->ssrc) number = q[e + 4];
          RouterOut* o = FindOut_(r, t, s->ssrc);
          const bool repeat = o != nullptr && number >= 0 && o->lastFir == number;
          if (o != nullptr) o->lastFir = number;
          RequestKeyFrame_(r, s, true, repeat, now);
        }
      }
      continue;
    }
    if (part->packetType == ZELKA_ROUTER_RTCP_RTPFB && part->format == 15) {
      // Transport-wide feedback speaks of the router's numbers to this leg,
      // its own count: nothing for the streams' senders, who number theirs.
      // It measures the router's path to the leg, which the router tells
      // the senders in REMB.
      ++r->counters.transportFeedbackTaken;
      ReadWideFeedback_(r, t, p + part->offset, part->length, now);
      continue;
    }
    // A leg that sends rate feedback of its own (REMB, or the application
    // layer's) tells its senders its rate itself: the router's estimate of
    // its path is not used.
    if ((part->packetType == ZELKA_ROUTER_RTCP_PSFB && part->format == 15) ||
        (part->packetType == ZELKA_ROUTER_RTCP_RTPFB && part->format == 30))
      OwnRateFeedback_(r, leg, now);
    const bool remb = part->packetType == ZELKA_ROUTER_RTCP_PSFB && part->format == 15 &&
                      part->length >= 20 && part->length <= sizeof r->rtpScratch &&
                      memcmp(p + part->offset + 12, "REMB", 4) == 0;
    const uint8_t* packet = p + part->offset;
    if (remb) {
      memcpy(r->rtpScratch, packet, part->length);
      LowerRemb_(r, t, r->rtpScratch, part->length, part, now);
      packet = r->rtpScratch;
    }
    RouterTransport* sentTo[ZELKA_ROUTER_MAX_NAMED_SSRCS];
    uint32_t sentCount = 0;
    for (uint32_t k = 0; k < part->namedCount; ++k) {
      RouterSsrc* s = FindSsrc_(r, part->namedSsrcs[k]);
      if (s == nullptr || s->owner == t || !s->owner->connected) {
        ++r->counters.feedbackUnknownSsrc;
        JEX_LOG_DEBUG(Cat_(), "router: %s/%s: feedback (type %u, format %u) names ssrc %u "
                      "that no other leg sends; dropped",
                      leg->id, t->name, part->packetType, part->format, part->namedSsrcs[k]);
        continue;
      }
      SendOnce_(r, s->owner, sentTo, &sentCount, ZELKA_ROUTER_MAX_NAMED_SSRCS, packet,
                part->length, &r->counters.feedbackRouted);
    }
  }
  if (kept > 0) {
    SendToOthers_(r, t, r->rtcpScratch, kept, true);
    SendReportsToTheirSenders_(r, t, r->rtcpScratch, kept);
  }
  JexCriticalSectionLeave(&r->lock);
}
